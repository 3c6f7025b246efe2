// The selection owner against a private Xvfb: real clients (xclip, xsel) and a hand-written
// requestor read back what it serves.
#include "mirrel_daemon/owner/clipboard_owner.hpp"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "owner_harness.hpp"
#include "panekit_x11/reply.hpp"
#include "test_support/child_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/xvfb.hpp"

namespace mirrel::daemon {
namespace {

using owner_testing::pump;
using owner_testing::Requestor;
using test_support::ChildProcess;

constexpr std::size_t sixteen_mib = std::size_t{16} << 20;

// Numbered lines mixing one-, two- and three-byte characters, padded with ASCII to `size`.
std::string large_text(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t line = 0;; ++line) {
    std::string next = "Zeile " + std::to_string(line) +
                       ": gr\xC3\xBC\xC3\x9F"
                       "e \xE6\x97\xA5\xE6\x9C\xAC\n";
    if (text.size() + next.size() > size) break;
    text += next;
  }
  text.append(size - text.size(), 'x');
  return text;
}

// The PNG signature followed by seeded noise: binary data with zero bytes all through it.
std::string fake_png(std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1A\n", 8);
  std::mt19937 random(20240601);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
  return bytes;
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

class ClipboardOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = ClipboardOwner::create(display());
    ASSERT_TRUE(created) << created.error().debug();
    owner_.emplace(std::move(*created));
  }

  static const std::string& display() { return test_support::shared_display(); }
  ClipboardOwner& owner() { return *owner_; }

  // Takes the selection and serves until `done` has reported success.
  void take(Content content, Selection selection = Selection::Clipboard) {
    std::optional<std::expected<void, Error>> result;
    owner().take(selection, std::move(content), [&](std::expected<void, Error> r) { result = std::move(r); });
    ASSERT_TRUE(pump(owner(), [&] { return result.has_value(); })) << "take never completed";
    ASSERT_TRUE(*result) << result->error().debug();
  }

  // Runs a client program while serving; its output, or nothing when it exited with a failure.
  std::optional<std::string> run(const std::vector<std::string>& argv) {
    test_support::TempDir dir;
    ChildProcess child(argv, {{"DISPLAY", display()}}, dir.path(), "client");
    if (!pump(owner(), [&] { return !child.running(); })) {
      ADD_FAILURE() << argv[0] << " did not finish";
      return std::nullopt;
    }
    auto result = child.wait(std::chrono::milliseconds(0));
    if (!result || !result->exited || result->status != 0) return std::nullopt;
    return std::move(result->out);
  }

  // Serves until every requestor has its complete answer.
  bool serve(
      const std::vector<Requestor*>& requestors, const std::function<bool()>& also = [] { return true; }) {
    std::vector<int> fds;
    for (auto* r : requestors) fds.push_back(r->fd());
    return pump(
        owner(),
        [&] {
          bool all = true;
          for (auto* r : requestors) all = r->step() && all;
          return all && also();
        },
        fds);
  }

  std::optional<ClipboardOwner> owner_;
};

TEST_F(ClipboardOwnerTest, XclipAndXselReadTheTextBackByteForByte) {
  const std::vector<std::string> texts{
      "x",
      "gr\xC3\xBC\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",  // two-, three- and four-byte characters
      "tab\there\nand a last line feed\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    take(Content::text(text));
    EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), text);
    EXPECT_EQ(run({"xsel", "-b", "-o"}), text);
  }
}

TEST_F(ClipboardOwnerTest, LargeTextsReachXclipAndXselWhole) {
  // 5 MB is more than xsel reads of one property; 16 MiB is more than one request can carry.
  for (std::size_t size : {std::size_t{5'000'000}, sixteen_mib}) {
    SCOPED_TRACE(size);
    const std::string text = large_text(size);
    take(Content::text(text));
    auto by_xclip = run({"xclip", "-selection", "clipboard", "-o"});
    ASSERT_TRUE(by_xclip);
    EXPECT_TRUE(*by_xclip == text) << "xclip read " << by_xclip->size() << " bytes";
    auto by_xsel = run({"xsel", "-b", "-o"});
    ASSERT_TRUE(by_xsel);
    EXPECT_TRUE(*by_xsel == text) << "xsel read " << by_xsel->size() << " bytes";
    EXPECT_FALSE(owner().next_deadline()) << "no transfer may stay behind";
  }
}

TEST_F(ClipboardOwnerTest, TextTargetsOfferStringOnlyWhenLatin1CanHoldTheText) {
  struct Case {
    std::string text;
    std::optional<std::string> latin1;
  };
  const std::vector<Case> cases{{"caf\xC3\xA9", "caf\xE9"}, {"\xE6\x97\xA5\xE6\x9C\xAC", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    take(Content::text(c.text));
    auto targets = run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
    ASSERT_TRUE(targets);
    std::set<std::string> expected{"TARGETS",    "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/plain;charset=utf-8",
                                   "text/plain", "TEXT"};
    if (c.latin1) expected.insert("STRING");
    EXPECT_EQ(lines_of(*targets), expected);
    EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-t", "STRING", "-o"}), c.latin1);
    EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-t", "text/plain", "-o"}), c.text);
  }
}

TEST_F(ClipboardOwnerTest, TwentyMegabytePngReachesXclipByteForByteAndIsNotOfferedAsText) {
  const std::string png = fake_png(20'000'000);
  take(Content::image("image/png", png));
  const auto read = run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), png.size());
  EXPECT_TRUE(*read == png) << "the bytes differ";

  auto targets = run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
  ASSERT_TRUE(targets);
  EXPECT_EQ(lines_of(*targets), (std::set<std::string>{"TARGETS", "TIMESTAMP", "MULTIPLE", "image/png"}));
  EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), std::nullopt) << "an image is no text";
}

TEST_F(ClipboardOwnerTest, TimestampIsTheOwnershipTimeAndEarlierRequestsAreRefused) {
  take(Content::text("timed"));
  Requestor requestor(display());
  const xcb_atom_t clipboard = requestor.atom("CLIPBOARD");
  const xcb_atom_t utf8 = requestor.atom("UTF8_STRING");
  const xcb_atom_t property = requestor.atom("MIRREL_TEST_REPLY");
  requestor.convert(clipboard, requestor.atom("TIMESTAMP"), property);
  ASSERT_TRUE(serve({&requestor}));
  ASSERT_FALSE(requestor.refused());
  ASSERT_EQ(requestor.answer().type, XCB_ATOM_INTEGER);
  ASSERT_EQ(requestor.answer().format, 32);
  ASSERT_EQ(requestor.answer().bytes.size(), 4u);
  xcb_timestamp_t since = 0;
  std::memcpy(&since, requestor.answer().bytes.data(), 4);
  EXPECT_NE(since, XCB_CURRENT_TIME);

  requestor.convert(clipboard, utf8, property, since - 1);
  ASSERT_TRUE(serve({&requestor}));
  EXPECT_TRUE(requestor.refused()) << "a request from before the ownership";

  for (xcb_timestamp_t time : {since, since + 1000, xcb_timestamp_t{XCB_CURRENT_TIME}}) {
    requestor.convert(clipboard, utf8, property, time);
    ASSERT_TRUE(serve({&requestor}));
    EXPECT_FALSE(requestor.refused()) << time;
    EXPECT_EQ(requestor.answer().bytes, "timed");
  }
}

TEST_F(ClipboardOwnerTest, MultipleConvertsEveryPairAndNamesFailedOnesNone) {
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC";  // beyond Latin-1: no STRING
  take(Content::text(text));
  Requestor requestor(display());
  const xcb_atom_t utf8 = requestor.atom("UTF8_STRING");
  const xcb_atom_t targets = requestor.atom("TARGETS");
  const xcb_atom_t multiple = requestor.atom("MULTIPLE");
  const xcb_atom_t p1 = requestor.atom("MIRREL_TEST_P1");
  const xcb_atom_t p2 = requestor.atom("MIRREL_TEST_P2");
  const xcb_atom_t p3 = requestor.atom("MIRREL_TEST_P3");
  const xcb_atom_t p4 = requestor.atom("MIRREL_TEST_P4");
  const xcb_atom_t pairs_property = requestor.atom("MIRREL_TEST_PAIRS");
  const std::vector<xcb_atom_t> pairs{utf8, p1, XCB_ATOM_STRING, p2, targets, p3, multiple, p4, utf8, XCB_ATOM_NONE};
  xcb_change_property(requestor.conn(), XCB_PROP_MODE_REPLACE, requestor.window(), pairs_property,
                      requestor.atom("ATOM_PAIR"), 32, static_cast<std::uint32_t>(pairs.size()), pairs.data());
  requestor.convert(requestor.atom("CLIPBOARD"), multiple, pairs_property);
  ASSERT_TRUE(serve({&requestor}));
  ASSERT_FALSE(requestor.refused());
  EXPECT_EQ(requestor.reply_property(), pairs_property);
  EXPECT_EQ(requestor.answer().type, requestor.atom("ATOM_PAIR"));

  std::vector<xcb_atom_t> answered(requestor.answer().bytes.size() / 4);
  std::memcpy(answered.data(), requestor.answer().bytes.data(), answered.size() * 4);
  const std::vector<xcb_atom_t> expected{utf8,          p1, XCB_ATOM_NONE, p2,           targets, p3,
                                         XCB_ATOM_NONE, p4, XCB_ATOM_NONE, XCB_ATOM_NONE};
  EXPECT_EQ(answered, expected);

  EXPECT_EQ(requestor.property(p1).type, utf8);
  EXPECT_EQ(requestor.property(p1).bytes, text);
  EXPECT_EQ(requestor.property(p2).type, XCB_ATOM_NONE) << "nothing written for a failed pair";
  const auto offered = requestor.property(p3);
  EXPECT_EQ(offered.type, XCB_ATOM_ATOM);
  std::vector<xcb_atom_t> offered_atoms(offered.bytes.size() / 4);
  std::memcpy(offered_atoms.data(), offered.bytes.data(), offered_atoms.size() * 4);
  EXPECT_NE(std::find(offered_atoms.begin(), offered_atoms.end(), utf8), offered_atoms.end());
}

TEST_F(ClipboardOwnerTest, RequestWithoutPropertyIsAnsweredInThePropertyNamedAfterTheTarget) {
  take(Content::text("old client"));
  Requestor requestor(display());
  const xcb_atom_t utf8 = requestor.atom("UTF8_STRING");
  requestor.convert(requestor.atom("CLIPBOARD"), utf8, XCB_ATOM_NONE);
  ASSERT_TRUE(serve({&requestor}));
  EXPECT_EQ(requestor.reply_property(), utf8);
  EXPECT_EQ(requestor.answer().bytes, "old client");
}

TEST_F(ClipboardOwnerTest, TargetNotOfferedIsRefused) {
  take(Content::text("text only"));
  Requestor requestor(display());
  for (const char* target : {"image/png", "application/x-not-offered"}) {
    requestor.convert(requestor.atom("CLIPBOARD"), requestor.atom(target), requestor.atom("MIRREL_TEST_REPLY"));
    ASSERT_TRUE(serve({&requestor}));
    EXPECT_TRUE(requestor.refused()) << target;
  }
}

TEST_F(ClipboardOwnerTest, TwoRequestorsReadALargeTextAtTheSameTime) {
  const std::string text = large_text(sixteen_mib + 4096);
  take(Content::text(text));
  Requestor first(display());
  Requestor second(display());
  for (Requestor* r : {&first, &second}) {
    r->convert(r->atom("CLIPBOARD"), r->atom("UTF8_STRING"), r->atom("MIRREL_TEST_REPLY"));
  }
  ASSERT_TRUE(serve({&first, &second}));
  for (Requestor* r : {&first, &second}) {
    EXPECT_TRUE(r->incremental());
    EXPECT_GT(r->chunks(), 1u);
    EXPECT_EQ(r->answer().type, r->atom("UTF8_STRING"));
    EXPECT_TRUE(r->answer().bytes == text) << "read " << r->answer().bytes.size() << " bytes";
  }
  EXPECT_FALSE(owner().next_deadline());
}

TEST_F(ClipboardOwnerTest, RequestorThatStopsReadingIsDroppedWhileAnotherIsServed) {
  const std::string text = large_text(sixteen_mib + 4096);
  take(Content::text(text));
  Requestor stalled(display());
  Requestor reader(display());
  stalled.stop_after_chunks(1);
  for (Requestor* r : {&stalled, &reader}) {
    r->convert(r->atom("CLIPBOARD"), r->atom("UTF8_STRING"), r->atom("MIRREL_TEST_REPLY"));
  }
  // While it is being served, the owner watches the stalled requestor's window too.
  std::uint32_t masks_while_served = 0;
  ASSERT_TRUE(serve({&reader}, [&] {
    stalled.step();
    if (stalled.chunks() == 1 && masks_while_served == 0) masks_while_served = stalled.all_event_masks();
    return stalled.chunks() == 1;
  }));
  EXPECT_TRUE(reader.answer().bytes == text);
  ASSERT_NE(masks_while_served, 0u);
  EXPECT_NE(masks_while_served, std::uint32_t{XCB_EVENT_MASK_PROPERTY_CHANGE});

  ASSERT_TRUE(pump(owner(), [&] { return !owner().next_deadline(); })) << "the stalled transfer was never dropped";
  EXPECT_FALSE(stalled.finished());
  EXPECT_LT(stalled.answer().bytes.size(), text.size());
  // Only the requestor's own PropertyChange is left once the owner's restoring request (on
  // another connection, so in no fixed order with ours) has been processed.
  EXPECT_TRUE(pump(
      owner(), [&] { return stalled.all_event_masks() == XCB_EVENT_MASK_PROPERTY_CHANGE; }, {},
      std::chrono::seconds(5)))
      << "the owner's event mask stayed on the requestor's window";
}

// Hogs that start as many INCR transfers as they can and never read one: from one X client, or
// from enough clients to fill every slot. Another requestor is still served in full.
TEST_F(ClipboardOwnerTest, RequestorsHoldingEveryTransferDoNotStarveAnother) {
  const std::string text = large_text(std::size_t{3} << 20);  // past one property: INCR
  for (const std::size_t hogs : {std::size_t{1}, std::size_t{8}}) {
    take(Content::text(text));
    std::vector<std::unique_ptr<Requestor>> hoggers;
    for (std::size_t h = 0; h < hogs; ++h) {
      hoggers.push_back(std::make_unique<Requestor>(display()));
      Requestor& hog = *hoggers.back();
      for (std::size_t i = 0; i < 64; ++i) {
        hog.convert(hog.atom("CLIPBOARD"), hog.atom("UTF8_STRING"), hog.atom("MIRREL_HOG_" + std::to_string(i)));
      }
      // Its requests reach the server before the reader's.
      free(xcb_get_input_focus_reply(hog.conn(), xcb_get_input_focus(hog.conn()), nullptr));
    }
    Requestor reader(display());
    reader.convert(reader.atom("CLIPBOARD"), reader.atom("UTF8_STRING"), reader.atom("MIRREL_TEST_REPLY"));
    ASSERT_TRUE(serve({&reader})) << hogs;
    EXPECT_FALSE(reader.refused()) << hogs << " hogging clients";
    EXPECT_TRUE(reader.answer().bytes == text) << hogs << " hogging clients: read " << reader.answer().bytes.size();
    ASSERT_TRUE(pump(owner(), [&] { return !owner().next_deadline(); }));
  }
}

TEST_F(ClipboardOwnerTest, RequestorWindowDestroyedMidTransferIsDroppedAndServingGoesOn) {
  const std::string text = large_text(sixteen_mib + 4096);
  take(Content::text(text));
  Requestor leaving(display());
  leaving.stop_after_chunks(1);
  leaving.convert(leaving.atom("CLIPBOARD"), leaving.atom("UTF8_STRING"), leaving.atom("MIRREL_TEST_REPLY"));
  ASSERT_TRUE(pump(owner(),
                   [&] {
                     leaving.step();
                     return leaving.chunks() == 1;
                   },
                   {leaving.fd()}));
  ASSERT_TRUE(owner().next_deadline());
  leaving.destroy_window();
  ASSERT_TRUE(pump(owner(), [&] { return !owner().next_deadline(); }));

  auto by_xclip = run({"xclip", "-selection", "clipboard", "-o"});
  ASSERT_TRUE(by_xclip);
  EXPECT_TRUE(*by_xclip == text);
}

TEST_F(ClipboardOwnerTest, RequestorThatVanishesBeforeTheAnswerDoesNotDisturbTheOwner) {
  // Small data is written at once, large data starts an INCR transfer: both to a window that is
  // gone by the time the owner acts, which the server answers with BadWindow errors.
  for (std::size_t size : {std::size_t{5}, sixteen_mib + 4096}) {
    SCOPED_TRACE(size);
    const std::string text = large_text(size);
    take(Content::text(text));
    // Its connection stays open: a new client could otherwise be given the same window id.
    Requestor vanishing(display());
    vanishing.convert(vanishing.atom("CLIPBOARD"), vanishing.atom("UTF8_STRING"), vanishing.atom("MIRREL_TEST_REPLY"));
    vanishing.destroy_window();
    Requestor next(display());
    next.convert(next.atom("CLIPBOARD"), next.atom("UTF8_STRING"), next.atom("MIRREL_TEST_REPLY"));
    ASSERT_TRUE(serve({&next}));
    EXPECT_TRUE(next.answer().bytes == text);
    ASSERT_TRUE(pump(owner(), [&] { return !owner().next_deadline(); }));
  }
}

TEST_F(ClipboardOwnerTest, LosesTheClipboardWhenXclipTakesIt) {
  take(Content::text("ours"));
  take(Content::text("selected"), Selection::Primary);
  test_support::TempDir dir;
  const auto input = dir.write("in.txt", "theirs");
  // In the foreground, so the child we started is the one that owns the clipboard.
  ChildProcess xclip({"xclip", "-quiet", "-selection", "clipboard", "-i", input.string()}, {{"DISPLAY", display()}},
                     dir.path(), "xclip");
  ASSERT_TRUE(pump(owner(), [&] { return !owner().owns(Selection::Clipboard); }));
  EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), "theirs");
  EXPECT_TRUE(owner().owns(Selection::Primary)) << "only the selection taken is lost";
  EXPECT_EQ(run({"xclip", "-selection", "primary", "-o"}), "selected");
}

TEST_F(ClipboardOwnerTest, TransferInFlightFinishesWithItsContentAfterTheClipboardChangesHands) {
  const std::string text = large_text(sixteen_mib + 4096);
  enum class Change { NewTake, Clear, Lost };
  for (Change change : {Change::NewTake, Change::Clear, Change::Lost}) {
    SCOPED_TRACE(static_cast<int>(change));
    take(Content::text(text));
    Requestor requestor(display());
    requestor.stop_after_chunks(1);
    requestor.convert(requestor.atom("CLIPBOARD"), requestor.atom("UTF8_STRING"), requestor.atom("MIRREL_TEST_REPLY"));
    ASSERT_TRUE(pump(owner(),
                     [&] {
                       requestor.step();
                       return requestor.chunks() == 1;
                     },
                     {requestor.fd()}));

    test_support::TempDir dir;
    std::optional<ChildProcess> other_owner;
    if (change == Change::NewTake) take(Content::text("newer"));
    if (change == Change::Clear) {
      ASSERT_TRUE(owner().clear(Selection::Clipboard));
    }
    if (change == Change::Lost) {
      other_owner.emplace(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i",
                                                   dir.write("in.txt", "theirs").string()},
                          test_support::EnvChanges{{"DISPLAY", display()}}, dir.path(), "xclip");
      ASSERT_TRUE(pump(owner(), [&] { return !owner().owns(Selection::Clipboard); }));
    }
    requestor.resume();
    ASSERT_TRUE(serve({&requestor}));
    EXPECT_TRUE(requestor.answer().bytes == text);
  }
}

TEST_F(ClipboardOwnerTest, TakingAgainServesTheNewContentWithoutLosingTheSelection) {
  take(Content::text("first"));
  take(Content::text("second"));
  // The SelectionClear the second take may cause is stale by the time it is handled.
  ASSERT_TRUE(pump(owner(), [] { return true; }));
  EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), "second");
  EXPECT_TRUE(owner().owns(Selection::Clipboard));
}

TEST_F(ClipboardOwnerTest, TakesPrimaryWithoutTouchingTheClipboard) {
  take(Content::text("selected words"), Selection::Primary);
  EXPECT_TRUE(owner().owns(Selection::Primary));
  EXPECT_FALSE(owner().owns(Selection::Clipboard));
  EXPECT_EQ(run({"xclip", "-selection", "primary", "-o"}), "selected words");
  EXPECT_EQ(run({"xsel", "-p", "-o"}), "selected words");
  EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), std::nullopt);
}

TEST_F(ClipboardOwnerTest, OwnerOfTheSelectionIsOurWindowUntilCleared) {
  take(Content::text("mine"));
  Requestor observer(display());
  auto owner_of_clipboard = [&] {
    auto reply = panekit_x11::wait_reply(observer.conn(), xcb_get_selection_owner_reply,
                                         xcb_get_selection_owner(observer.conn(), observer.atom("CLIPBOARD")));
    return reply ? (*reply)->owner : xcb_window_t{0xFFFFFFFF};
  };
  EXPECT_EQ(owner_of_clipboard(), owner().window());
  ASSERT_TRUE(owner().clear(Selection::Clipboard));
  EXPECT_FALSE(owner().owns(Selection::Clipboard));
  EXPECT_EQ(owner_of_clipboard(), xcb_window_t{XCB_NONE});
  ASSERT_TRUE(pump(owner(), [] { return true; }));
  EXPECT_EQ(owner_of_clipboard(), xcb_window_t{XCB_NONE});
}

TEST_F(ClipboardOwnerTest, ClearBeforeTheTakeCompletesFailsTheTake) {
  std::optional<std::expected<void, Error>> result;
  int calls = 0;
  owner().take(Selection::Clipboard, Content::text("too late"), [&](std::expected<void, Error> r) {
    ++calls;
    result = std::move(r);
  });
  ASSERT_TRUE(owner().clear(Selection::Clipboard));
  ASSERT_TRUE(pump(owner(), [&] { return result.has_value(); }));
  ASSERT_TRUE(pump(owner(), [] { return true; }));
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), ErrorKind::Other);
  EXPECT_FALSE(owner().owns(Selection::Clipboard));
}

TEST_F(ClipboardOwnerTest, TakeAtAKnownTimeOwnsAtOnceButYieldsToALaterOwner) {
  Requestor requestor(display());
  const xcb_timestamp_t earlier = requestor.server_time();
  // No event is handled between the take and the check: it needs no clock event.
  ASSERT_TRUE(owner().take_at(Selection::Clipboard, Content::text("kept"), earlier));
  EXPECT_TRUE(owner().owns(Selection::Clipboard));
  EXPECT_EQ(requestor.owner_of("CLIPBOARD"), owner().window());
  requestor.convert(requestor.atom("CLIPBOARD"), requestor.atom("TIMESTAMP"), requestor.atom("MIRREL_TEST_REPLY"));
  ASSERT_TRUE(serve({&requestor}));
  ASSERT_EQ(requestor.answer().bytes.size(), 4u);
  xcb_timestamp_t answered = 0;
  std::memcpy(&answered, requestor.answer().bytes.data(), 4);
  EXPECT_EQ(answered, earlier);
  EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), "kept");

  // Once another program took the clipboard, a take at a time before that is ignored.
  test_support::TempDir dir;
  ChildProcess xclip({"xclip", "-quiet", "-selection", "clipboard", "-i", dir.write("in.txt", "theirs").string()},
                     {{"DISPLAY", display()}}, dir.path(), "xclip");
  ASSERT_TRUE(pump(owner(), [&] { return !owner().owns(Selection::Clipboard); }));
  auto stale = owner().take_at(Selection::Clipboard, Content::text("stale"), earlier);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), ErrorKind::Other);
  EXPECT_FALSE(owner().owns(Selection::Clipboard));
  EXPECT_NE(requestor.owner_of("CLIPBOARD"), owner().window());
}

TEST_F(ClipboardOwnerTest, ClearEmptiesTheClipboardWhoeverHoldsItAndFailsAWaitingTake) {
  Requestor observer(display());
  test_support::TempDir dir;
  ChildProcess xclip({"xclip", "-quiet", "-selection", "clipboard", "-i", dir.write("in.txt", "theirs").string()},
                     {{"DISPLAY", display()}}, dir.path(), "xclip");
  ASSERT_TRUE(pump(owner(), [&] { return observer.owner_of("CLIPBOARD") != XCB_NONE; }));
  ASSERT_TRUE(owner().clear(Selection::Clipboard));
  EXPECT_EQ(observer.owner_of("CLIPBOARD"), xcb_window_t{XCB_NONE});
  // xclip ends when told it lost the selection.
  ASSERT_TRUE(pump(owner(), [&] { return !xclip.running(); }));

  take(Content::text("ours"));
  std::optional<std::expected<void, Error>> waiting;
  owner().take(Selection::Clipboard, Content::text("waiting"),
               [&](std::expected<void, Error> r) { waiting = std::move(r); });
  ASSERT_TRUE(owner().clear(Selection::Clipboard));
  EXPECT_FALSE(owner().owns(Selection::Clipboard));
  ASSERT_TRUE(pump(owner(), [&] { return waiting.has_value(); }));
  EXPECT_FALSE(*waiting);
  EXPECT_EQ(observer.owner_of("CLIPBOARD"), xcb_window_t{XCB_NONE});
}

TEST(ClipboardOwner, UnparsableDisplayIsAnX11ConnectError) {
  auto owner = ClipboardOwner::create("not a display");
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().kind(), ErrorKind::X11Connect);
}

TEST(ClipboardOwner, LostConnectionFailsDispatchAndThePendingTake) {
  // Writing to the dead server's socket must not end the test binary.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  std::optional<test_support::Xvfb> server;
  {
    auto started = test_support::Xvfb::start();
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
  }
  auto owner = ClipboardOwner::create(server->display());
  ASSERT_TRUE(owner) << owner.error().debug();
  std::optional<std::expected<void, Error>> result;
  owner->take(Selection::Clipboard, Content::text("x"), [&](std::expected<void, Error> r) { result = std::move(r); });
  server.reset();

  std::optional<std::expected<void, Error>> dispatched;
  for (int i = 0; i < 100 && !dispatched; ++i) {
    pollfd p{owner->fd(), POLLIN, 0};
    ::poll(&p, 1, 50);
    if (auto d = owner->dispatch(); !d) dispatched = d;
  }
  ASSERT_TRUE(dispatched) << "dispatch never noticed";
  EXPECT_EQ(dispatched->error().kind(), ErrorKind::X11Connection);
  ASSERT_TRUE(result) << "the pending take was never answered";
  EXPECT_FALSE(*result);
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace mirrel::daemon
