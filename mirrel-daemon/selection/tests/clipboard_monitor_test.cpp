// The selection monitor against real clients (xclip, xsel) and scripted owners on a private Xvfb.
#include "mirrel_daemon/selection/clipboard_monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "monitor_harness.hpp"
#include "scripted_owner.hpp"
#include "test_support/child_process.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/xvfb.hpp"

namespace mirrel::daemon::testing {
namespace {

using namespace std::chrono_literals;

const std::string& display() { return test_support::shared_display(); }

// A client program (xclip, xsel) run on our display, its output kept in `dir`.
test_support::ChildProcess start_client(const std::vector<std::string>& argv, const test_support::TempDir& dir,
                                        const std::string& name, const std::filesystem::path& input) {
  return test_support::ChildProcess(argv, {{"DISPLAY", display()}}, dir.path(), name, input);
}

std::size_t count_logged(const test_support::LogCapture& log, std::string_view text) {
  const auto records = log.records();
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [&](const test_support::LogRecord& r) {
    return r.message.find(text) != std::string::npos;
  }));
}

std::string patterned_text(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of a long copy\n";
  text.resize(size);
  return text;
}

// A PNG signature followed by arbitrary bytes: the monitor passes image data through unchanged.
std::string png_like(std::size_t size) {
  std::string data = "\x89PNG\r\n\x1a\n";
  std::uint32_t x = 2463534242u;
  while (data.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data.push_back(static_cast<char>(x & 0xFF));
  }
  return data;
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

std::vector<std::string> texts_of(const std::vector<Capture>& captures) {
  std::vector<std::string> texts;
  for (const auto& capture : captures) texts.push_back(capture.content.bytes);
  return texts;
}

// ---------------------------------------------------------------------------------------------
// Real clients as black boxes.

struct ClientCase {
  const char* name;
  std::vector<std::string> argv;
  std::string (*data)();
  ContentKind kind;
  const char* mime;
};

std::string one_byte() { return "x"; }
std::string multibyte() { return "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x9C\x93"; }
std::string sixteen_mib() { return patterned_text(16 * 1024 * 1024); }
std::string twenty_mb_png() { return png_like(20 * 1000 * 1000); }

const std::vector<std::string> xclip_in{"xclip", "-quiet", "-selection", "clipboard", "-i"};
const std::vector<std::string> xsel_in{"xsel", "--nodetach", "-b", "-i"};
const std::vector<std::string> xclip_png{"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i"};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class RealClientCopy : public ::testing::TestWithParam<ClientCase> {};

TEST_P(RealClientCopy, IsCapturedWhole) {
  const ClientCase& c = GetParam();
  const std::string data = c.data();
  test_support::TempDir dir;
  const auto input = dir.write("input", data);
  MonitorHarness harness;
  const auto client = start_client(c.argv, dir, "client", input);
  ASSERT_TRUE(harness.wait_for_captures(1, 60s));
  const Capture& capture = harness.captures[0];
  EXPECT_EQ(capture.selection, Selection::Clipboard);
  EXPECT_EQ(capture.content.kind, c.kind);
  EXPECT_EQ(capture.content.mime_type, c.mime);
  EXPECT_NE(capture.owner, XCB_NONE);
  ASSERT_EQ(capture.content.bytes.size(), data.size());
  EXPECT_TRUE(capture.content.bytes == data);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, RealClientCopy,
    ::testing::Values(ClientCase{"xclip_one_byte", xclip_in, one_byte, ContentKind::Text, "text/plain;charset=utf-8"},
                      ClientCase{"xsel_one_byte", xsel_in, one_byte, ContentKind::Text, "text/plain;charset=utf-8"},
                      ClientCase{"xclip_multibyte", xclip_in, multibyte, ContentKind::Text, "text/plain;charset=utf-8"},
                      ClientCase{"xsel_multibyte", xsel_in, multibyte, ContentKind::Text, "text/plain;charset=utf-8"},
                      ClientCase{"xclip_16_mib_by_incr", xclip_in, sixteen_mib, ContentKind::Text,
                                 "text/plain;charset=utf-8"},
                      ClientCase{"xclip_20_mb_png", xclip_png, twenty_mb_png, ContentKind::Image, "image/png"}),
    case_name<ClientCase>);

struct OversizeCase {
  const char* name;
  std::size_t size;  // xclip sends large values by INCR, small ones whole
};

void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }

class OversizeCopy : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(OversizeCopy, IsAbandonedUnreadAndTheNextCopyIsStillRecorded) {
  test_support::LogCapture log;
  test_support::TempDir dir;
  MonitorOptions options = test_options();
  options.max_text_bytes = 1000;
  MonitorHarness harness(options);
  {
    const auto big = start_client(xclip_in, dir, "big", dir.write("big", patterned_text(GetParam().size)));
    ASSERT_TRUE(harness.run_until([&] { return count_logged(log, "larger than the limit") == 1; }));
  }
  const auto small = start_client(xclip_in, dir, "small", dir.write("small", "small"));
  ASSERT_TRUE(harness.wait_for_captures(1));
  harness.run_for(100ms);
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"small"});
}

INSTANTIATE_TEST_SUITE_P(Paths, OversizeCopy,
                         ::testing::Values(OversizeCase{"whole_property", 1001}, OversizeCase{"incr", 4 * 1024 * 1024}),
                         case_name<OversizeCase>);

// ---------------------------------------------------------------------------------------------
// Scripted owners: what they offer, and how they misbehave.

struct OfferCase {
  const char* name;
  OwnerBehaviour behaviour;
  std::vector<Offer> offers;
  Content expected;
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class OwnerOffers : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OwnerOffers, AreConvertedToTheExpectedContent) {
  const OfferCase& c = GetParam();
  MonitorHarness harness;
  ScriptedOwner owner(display(), c.behaviour);
  const xcb_window_t window = owner.take("CLIPBOARD", c.offers);
  ASSERT_TRUE(harness.wait_for_captures(1));
  EXPECT_EQ(harness.captures[0].content, c.expected);
  EXPECT_EQ(harness.captures[0].owner, window);
}

OwnerBehaviour without_targets() {
  OwnerBehaviour behaviour;
  behaviour.answers_targets = false;
  return behaviour;
}

OwnerBehaviour incr_in_small_chunks() {
  OwnerBehaviour behaviour;
  behaviour.incr_above = 100;
  behaviour.chunk_size = 7;  // not a multiple of 4: chunks are byte counts, not property units
  return behaviour;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OwnerOffers,
    ::testing::Values(
        OfferCase{"latin1_string_only", {}, {{"STRING", "caf\xE9"}}, Content::text("caf\xC3\xA9")},
        OfferCase{"invalid_utf8_repaired",
                  {},
                  {{"UTF8_STRING",
                    "a\xFF"
                    "b\xE2\x82"}},
                  Content::text("a\xEF\xBF\xBD"
                                "b\xEF\xBF\xBD")},
        OfferCase{"text_plain_utf8", {}, {{"text/plain;charset=utf-8", "plain"}}, Content::text("plain")},
        OfferCase{
            "utf8_string_before_latin1", {}, {{"STRING", "latin"}, {"UTF8_STRING", "utf8"}}, Content::text("utf8")},
        OfferCase{
            "text_before_image", {}, {{"image/png", "\x89PNG"}, {"UTF8_STRING", "caption"}}, Content::text("caption")},
        OfferCase{"first_image_type_without_png",
                  {},
                  {{"text/html", "<b>"}, {"image/bmp", "BM.."}, {"image/jpeg", "\xFF\xD8"}},
                  Content::image("image/bmp", "BM..")},
        OfferCase{
            "no_targets_falls_back_to_utf8_string", without_targets(), {{"UTF8_STRING", "old"}}, Content::text("old")},
        OfferCase{"incr_in_odd_chunks",
                  incr_in_small_chunks(),
                  {{"UTF8_STRING", patterned_text(5000)}},
                  Content::text(patterned_text(5000))}),
    case_name<OfferCase>);

struct HintCase {
  const char* name;
  std::string hint;
  bool recorded;
};

void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

class PasswordHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(PasswordHint, SecretIsNeitherConvertedNorLoggedOtherHintsAreRecorded) {
  const HintCase& c = GetParam();
  test_support::LogCapture log;
  MonitorHarness harness;
  ScriptedOwner manager(display());
  manager.take("CLIPBOARD", {{"x-kde-passwordManagerHint", c.hint}, {"UTF8_STRING", "hunter2"}});
  // Each finished conversion is logged with its outcome.
  ASSERT_TRUE(harness.run_until([&] { return count_logged(log, "CLIPBOARD from") == 1; }));
  ScriptedOwner next(display());
  next.take("CLIPBOARD", {{"UTF8_STRING", "next"}});
  ASSERT_TRUE(harness.wait_for_captures(c.recorded ? 2 : 1));

  const auto utf8 = manager.atom("UTF8_STRING");
  const auto asked = manager.requested_targets();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), utf8), c.recorded ? 1 : 0);
  EXPECT_EQ(texts_of(harness.captures),
            (c.recorded ? std::vector<std::string>{"hunter2", "next"} : std::vector<std::string>{"next"}));
  EXPECT_EQ(count_logged(log, "skipped a password manager's secret"), c.recorded ? 0u : 1u);
  EXPECT_EQ(count_logged(log, "hunter2"), 0u);
  for (const auto& record : log.records()) {
    if (record.message.find("secret") != std::string::npos) {
      EXPECT_EQ(record.level, spdlog::level::debug);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hints, PasswordHint,
                         ::testing::Values(HintCase{"secret", "secret", false}, HintCase{"other", "public", true},
                                           HintCase{"empty", "", true},
                                           // Case and the white space or NUL around the word vary by owner.
                                           HintCase{"any_case_and_white_space", " Secret\r\n", false},
                                           HintCase{"nul_padded", std::string("\0SECRET\0\0", 9), false},
                                           HintCase{"a_longer_word", "secretive", true},
                                           HintCase{"white_space_inside", "sec ret", true}),
                         case_name<HintCase>);

OwnerBehaviour incr_owner() {
  OwnerBehaviour behaviour;
  behaviour.incr_above = 1000;
  behaviour.chunk_size = 1000;
  return behaviour;
}

// Takes the selection but never answers a request for it.
OwnerBehaviour never_answering() {
  OwnerBehaviour behaviour;
  behaviour.answers = false;
  return behaviour;
}

TEST(ClipboardMonitor, HungIncrOwnerIsAbandonedWhileOtherOwnersAreCapturedWithoutWaitingForIt) {
  test_support::LogCapture log;
  MonitorOptions options = test_options();
  options.primary_debounce = 0ms;
  MonitorHarness harness(options);
  std::vector<bool> stalled_when_captured;
  harness.hooks.on_capture = [&](Capture capture) {
    stalled_when_captured.push_back(count_logged(log, "stalled") > 0);
    harness.captures.push_back(std::move(capture));
  };

  OwnerBehaviour hanging = incr_owner();
  hanging.hang_after_chunks = 2;
  ScriptedOwner hung(display(), hanging);
  hung.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(10000)}});
  ASSERT_TRUE(harness.run_until([&] { return hung.chunks_sent() == 2; }));

  ScriptedOwner others(display());
  others.take("PRIMARY", {{"UTF8_STRING", "primary meanwhile"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  others.take("CLIPBOARD", {{"UTF8_STRING", "clipboard after"}});
  ASSERT_TRUE(harness.wait_for_captures(2));

  EXPECT_EQ(texts_of(harness.captures), (std::vector<std::string>{"primary meanwhile", "clipboard after"}));
  EXPECT_EQ(harness.captures[0].selection, Selection::Primary);
  EXPECT_EQ(harness.captures[1].selection, Selection::Clipboard);
  // Neither PRIMARY nor the later CLIPBOARD owner waited for the hung one.
  EXPECT_EQ(stalled_when_captured, (std::vector<bool>{false, false}));
  EXPECT_EQ(hung.chunks_sent(), 2u);
}

TEST(ClipboardMonitor, OwnerDyingMidTransferIsAbandonedAndReportedGone) {
  MonitorHarness harness;
  OwnerBehaviour dying = incr_owner();
  dying.die_after_chunks = 2;
  ScriptedOwner owner(display(), dying);
  const xcb_window_t window = owner.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(10000)}});
  ASSERT_TRUE(harness.run_until([&] { return owner.dead() && !harness.owners_gone.empty(); }));
  EXPECT_EQ(harness.owners_gone, (std::vector<std::pair<Selection, xcb_window_t>>{{Selection::Clipboard, window}}));

  ScriptedOwner next(display());
  next.take("CLIPBOARD", {{"UTF8_STRING", "next"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"next"});
}

TEST(ClipboardMonitor, IncrChunksSummingPastTheLimitAreAbandonedDespiteASmallAnnouncedSize) {
  test_support::LogCapture log;
  MonitorOptions options = test_options();
  options.max_text_bytes = 2500;
  MonitorHarness harness(options);
  OwnerBehaviour lying = incr_owner();
  lying.incr_announced = 10;
  ScriptedOwner owner(display(), lying);
  owner.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(10000)}});
  ASSERT_TRUE(harness.run_until([&] { return count_logged(log, "larger than the limit (INCR)") == 1; }));
  harness.run_for(100ms);
  EXPECT_TRUE(harness.captures.empty());
  // Abandoning destroyed the window, so the chunk after the limit was the last one written.
  EXPECT_EQ(owner.chunks_sent(), 3u);
}

TEST(ClipboardMonitor, PrimaryDragRecordsOnlyTheSettledFinalText) {
  // The drag lasts longer than the debounce, so a debounce that did not restart would read it
  // midway.
  MonitorOptions options = test_options();
  options.primary_debounce = 500ms;
  MonitorHarness harness(options);
  ScriptedOwner owner(display());
  const xcb_window_t window = owner.take("PRIMARY", {{"UTF8_STRING", "s0"}});
  for (int i = 1; i < 30; ++i) {
    harness.run_for(25ms);
    owner.take_again(window, "PRIMARY", {{"UTF8_STRING", "s" + std::to_string(i)}});
  }
  ASSERT_TRUE(harness.wait_for_captures(1));
  harness.run_for(500ms);
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"s29"});
  EXPECT_EQ(harness.captures[0].selection, Selection::Primary);
}

TEST(ClipboardMonitor, BurstOfClipboardChangesRecordsEveryTextInOrder) {
  MonitorHarness harness;
  ScriptedOwner owner(display());
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 20; ++i) {
    expected.push_back("burst " + std::to_string(i));
    owner.take("CLIPBOARD", {{"UTF8_STRING", expected.back()}});
    // ConvertSelection reaches whoever owns the selection when the server handles it, so the
    // next change waits until this one's owner was asked for TARGETS and then its text (as a
    // monitor keeping up with changes 10 ms apart would have); the text may still be in flight.
    ASSERT_TRUE(harness.run_until([&] { return owner.requested_targets().size() == 2 * (i + 1); }));
  }
  ASSERT_TRUE(harness.wait_for_captures(20));
  harness.run_for(100ms);
  EXPECT_EQ(texts_of(harness.captures), expected);
}

TEST(ClipboardMonitor, AFloodOfOwnerChangesIsReadOnlyFromTheNewestInBoundedBatches) {
  MonitorHarness harness;
  ScriptedOwner flooding(display());
  // All changes are queued before the monitor sees them, as when a client changes owners faster
  // than any conversion could follow.
  constexpr int kChanges = 1500;
  for (int i = 0; i < kChanges; ++i) flooding.take("CLIPBOARD", {{"UTF8_STRING", "flood " + std::to_string(i)}});
  ASSERT_TRUE(harness.monitor().dispatch().has_value());
  // One pass handles a batch, then hands the loop back.
  EXPECT_LT(harness.owners_changed.size(), static_cast<std::size_t>(kChanges));
  EXPECT_NE(harness.monitor().next_deadline(), std::nullopt);

  ASSERT_TRUE(harness.wait_for_captures(1));
  harness.run_for(200ms);
  EXPECT_EQ(harness.owners_changed.size(), static_cast<std::size_t>(kChanges));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"flood 1499"});
  // At most one owner per batch was asked, not one per change.
  EXPECT_LT(flooding.requested_targets().size(), 16u);
}

TEST(ClipboardMonitor, DataOfAnOwnerReplacedWhileAnsweringTargetsIsNeverRecordedUnderItsName) {
  // A program answers TARGETS after a password manager took the clipboard: the data request that
  // follows reaches the manager, which (as many owners do) answers it without checking its time.
  MonitorHarness harness;
  ScriptedOwner manager(display());
  OwnerBehaviour overtaken;
  overtaken.before_answering_targets = [&] {
    manager.take("CLIPBOARD", {{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "hunter2"}});
  };
  ScriptedOwner program(display(), overtaken);
  program.take("CLIPBOARD", {{"UTF8_STRING", "the program's text"}});
  ASSERT_TRUE(harness.run_until([&] { return harness.owners_changed.size() == 2; }));
  harness.run_for(500ms);
  ScriptedOwner next(display());
  next.take("CLIPBOARD", {{"UTF8_STRING", "next"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  harness.run_for(100ms);
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"next"});
  const auto asked = manager.requested_targets();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), manager.atom("UTF8_STRING")), 0);
}

OwnerBehaviour dribbling() {
  OwnerBehaviour behaviour;
  behaviour.incr_above = 4;
  behaviour.chunk_size = 1;
  behaviour.chunk_delay = 200ms;
  return behaviour;
}

TEST(ClipboardMonitor, ADribblingOwnerHoldsBackNoLaterCopyAndIsGivenUpAtTheCaptureTimeout) {
  test_support::LogCapture log;
  MonitorOptions options = test_options();
  options.capture_timeout = 1500ms;
  MonitorHarness harness(options);
  ScriptedOwner slow(display(), dribbling());
  const auto started = Clock::now();
  slow.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(100)}});
  ASSERT_TRUE(harness.run_until([&] { return slow.chunks_sent() >= 2; }));

  ScriptedOwner quick(display());
  quick.take("CLIPBOARD", {{"UTF8_STRING", "after the slow one"}});
  ASSERT_TRUE(harness.wait_for_captures(1, 1s));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"after the slow one"});
  EXPECT_TRUE(harness.captures[0].newest);

  ASSERT_TRUE(harness.run_until([&] { return count_logged(log, "took longer than allowed") == 1; }, 5s));
  EXPECT_LT(Clock::now() - started, 2500ms);
  EXPECT_LT(slow.chunks_sent(), 20u);
  harness.run_for(300ms);
  EXPECT_EQ(harness.captures.size(), 1u);
}

TEST(ClipboardMonitor, ConversionsInFlightShareOneMemoryBudget) {
  test_support::LogCapture log;
  MonitorOptions options = test_options();
  options.conversion_budget_bytes = 1024 * 1024;
  MonitorHarness harness(options);
  // Two owners sending 700 KB each, slowly enough that both transfers overlap.
  OwnerBehaviour slow_incr;
  slow_incr.incr_above = 1000;
  slow_incr.chunk_size = 100 * 1000;
  slow_incr.chunk_delay = 100ms;
  ScriptedOwner first(display(), slow_incr);
  ScriptedOwner second(display(), slow_incr);
  first.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(700 * 1000)}});
  ASSERT_TRUE(harness.run_until([&] { return first.chunks_sent() >= 1; }));
  second.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(700 * 1000)}});
  ASSERT_TRUE(harness.run_until([&] { return count_logged(log, "CLIPBOARD from") == 2; }));
  EXPECT_EQ(count_logged(log, "no memory left for conversions"), 1u);
  ASSERT_EQ(harness.captures.size(), 1u);
  EXPECT_EQ(harness.captures[0].content.bytes.size(), 700u * 1000u);

  // The budget came back: a copy as large as it is whole is read.
  ScriptedOwner third(display());
  third.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(1000 * 1000)}});
  ASSERT_TRUE(harness.wait_for_captures(2));
  EXPECT_EQ(harness.captures[1].content.bytes.size(), 1000u * 1000u);
}

enum class ClassedOwner { OwnWindow, ChildOfClassedTopLevel };

void PrintTo(ClassedOwner owner, std::ostream* os) {
  *os << (owner == ClassedOwner::OwnWindow ? "own_window" : "child_window");
}

class IgnoredClass : public ::testing::TestWithParam<ClassedOwner> {};

TEST_P(IgnoredClass, OwnerIsNeverAskedAndOthersKeepTheirClass) {
  MonitorHarness harness;
  std::vector<std::optional<WindowClass>> asked;
  harness.hooks.ignore_owner = [&](const std::optional<WindowClass>& owner_class) {
    asked.push_back(owner_class);
    return owner_class && owner_class->class_name == "Secretive";
  };
  ScriptedOwner secretive(display());
  xcb_window_t window = XCB_NONE;
  if (GetParam() == ClassedOwner::OwnWindow) {
    window = secretive.make_window();
    secretive.set_wm_class(window, "vault", "Secretive");
  } else {
    window = secretive.make_window(secretive.make_classed_window("vault", "Secretive"));
  }
  secretive.take_again(window, "CLIPBOARD", {{"UTF8_STRING", "hidden"}});
  ASSERT_TRUE(harness.run_until([&] { return asked.size() == 1; }));

  ScriptedOwner friendly(display());
  const xcb_window_t top = friendly.make_classed_window("notes", "Friendly");
  friendly.take("CLIPBOARD", {{"UTF8_STRING", "shown"}}, top);
  ASSERT_TRUE(harness.wait_for_captures(1));

  EXPECT_TRUE(secretive.requested_targets().empty());
  EXPECT_EQ(asked, (std::vector<std::optional<WindowClass>>{WindowClass{"vault", "Secretive"},
                                                            WindowClass{"notes", "Friendly"}}));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"shown"});
  EXPECT_EQ(harness.captures[0].owner_class, (WindowClass{"notes", "Friendly"}));
}

INSTANTIATE_TEST_SUITE_P(Owners, IgnoredClass,
                         ::testing::Values(ClassedOwner::OwnWindow, ClassedOwner::ChildOfClassedTopLevel),
                         [](const ::testing::TestParamInfo<ClassedOwner>& param) {
                           return std::string(param.param == ClassedOwner::OwnWindow ? "own_window" : "child_window");
                         });

// Without class rules the owner is asked at once and its class found while it answers: the
// capture must still carry the class, whether the owner window has it or a top-level above it.
class ClassFoundWhileAsking : public ::testing::TestWithParam<ClassedOwner> {};

TEST_P(ClassFoundWhileAsking, CaptureCarriesTheOwnersClass) {
  MonitorOptions options = test_options();
  options.class_before_asking = false;
  MonitorHarness harness(options);
  ScriptedOwner owner(display());
  xcb_window_t window = XCB_NONE;
  if (GetParam() == ClassedOwner::OwnWindow) {
    window = owner.make_window();
    owner.set_wm_class(window, "notes", "Friendly");
  } else {
    window = owner.make_window(owner.make_classed_window("notes", "Friendly"));
  }
  owner.take_again(window, "CLIPBOARD", {{"UTF8_STRING", "shown"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"shown"});
  EXPECT_EQ(harness.captures[0].owner_class, (WindowClass{"notes", "Friendly"}));
}

INSTANTIATE_TEST_SUITE_P(Owners, ClassFoundWhileAsking,
                         ::testing::Values(ClassedOwner::OwnWindow, ClassedOwner::ChildOfClassedTopLevel),
                         [](const ::testing::TestParamInfo<ClassedOwner>& param) {
                           return std::string(param.param == ClassedOwner::OwnWindow ? "own_window" : "child_window");
                         });

TEST(ClipboardMonitor, OwnWindowsAreNotRecordedNorReportedGone) {
  MonitorHarness harness;
  ScriptedOwner daemon_like(display());
  const xcb_window_t own = daemon_like.make_window();
  harness.hooks.is_own_window = [&](xcb_window_t window) { return window == own; };
  daemon_like.take_again(own, "CLIPBOARD", {{"UTF8_STRING", "ours"}});
  harness.run_for(100ms);
  daemon_like.disconnect();
  harness.run_for(100ms);
  // The server may hand the next client the same window ids.
  harness.hooks.is_own_window = [](xcb_window_t) { return false; };
  ScriptedOwner other(display());
  other.take("CLIPBOARD", {{"UTF8_STRING", "theirs"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"theirs"});
  EXPECT_TRUE(harness.owners_gone.empty());
}

TEST(ClipboardMonitor, OwnerClientExitIsReportedWithTheLastOwner) {
  MonitorHarness harness;
  ScriptedOwner owner(display());
  const xcb_window_t window = owner.take("CLIPBOARD", {{"UTF8_STRING", "bye"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  owner.disconnect();
  ASSERT_TRUE(harness.run_until([&] { return !harness.owners_gone.empty(); }));
  harness.run_for(100ms);
  EXPECT_EQ(harness.owners_gone, (std::vector<std::pair<Selection, xcb_window_t>>{{Selection::Clipboard, window}}));
  // XFixes stamps the loss with the server's time, which a take of the selection can use.
  EXPECT_NE(harness.gone_times, std::vector<xcb_timestamp_t>{XCB_CURRENT_TIME});
}

TEST(ClipboardMonitor, OwnerWindowDestroyedWhileItsClientStaysIsReportedGone) {
  MonitorHarness harness;
  ScriptedOwner owner(display());
  const xcb_window_t window = owner.take("CLIPBOARD", {{"UTF8_STRING", "closed window"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  owner.destroy_window(window);
  ASSERT_TRUE(harness.run_until([&] { return !harness.owners_gone.empty(); }));
  EXPECT_EQ(harness.owners_gone, (std::vector<std::pair<Selection, xcb_window_t>>{{Selection::Clipboard, window}}));
}

TEST(ClipboardMonitor, EveryOwnerChangeIsReportedBeforeItsCaptureEvenWhenNeverRead) {
  test_support::LogCapture log;
  MonitorHarness harness;
  std::vector<std::string> order;
  harness.hooks.on_owner_changed = [&](Selection selection, xcb_window_t owner) {
    harness.owners_changed.emplace_back(selection, owner);
    order.push_back("changed");
  };
  harness.hooks.on_capture = [&](Capture capture) {
    harness.captures.push_back(std::move(capture));
    order.push_back("captured");
  };
  harness.hooks.ignore_owner = [](const std::optional<WindowClass>& owner_class) {
    return owner_class && owner_class->class_name == "Secretive";
  };
  ScriptedOwner owner(display());
  const xcb_window_t window = owner.take("CLIPBOARD", {{"UTF8_STRING", "read"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  // The same window with a password manager's secret, an ignored program, then nobody.
  owner.take_again(window, "CLIPBOARD", {{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "pw"}});
  ASSERT_TRUE(harness.run_until([&] { return count_logged(log, "CLIPBOARD from") == 2; }));
  const xcb_window_t ignored = owner.make_classed_window("vault", "Secretive");
  owner.take_again(ignored, "CLIPBOARD", {{"UTF8_STRING", "hidden"}});
  ASSERT_TRUE(harness.run_until([&] { return harness.owners_changed.size() == 3; }));
  owner.give_up("CLIPBOARD");
  ASSERT_TRUE(harness.run_until([&] { return harness.owners_changed.size() == 4; }));
  harness.run_for(50ms);

  EXPECT_EQ(harness.owners_changed,
            (std::vector<std::pair<Selection, xcb_window_t>>{{Selection::Clipboard, window},
                                                             {Selection::Clipboard, window},
                                                             {Selection::Clipboard, ignored},
                                                             {Selection::Clipboard, XCB_NONE}}));
  EXPECT_EQ(order, (std::vector<std::string>{"changed", "captured", "changed", "changed", "changed"}));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"read"});
  EXPECT_TRUE(harness.owners_gone.empty()) << "giving the selection up is no loss";
}

TEST(ClipboardMonitor, OwnerReplacedBeforeItWasReadIsNeverAsked) {
  MonitorHarness harness;
  ScriptedOwner first(display());
  ScriptedOwner second(display());
  // Both changes reach the monitor before it reads either owner.
  first.take("CLIPBOARD", {{"UTF8_STRING", "older"}});
  const xcb_window_t newer = second.take("CLIPBOARD", {{"UTF8_STRING", "newer"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  harness.run_for(100ms);
  ASSERT_EQ(harness.captures.size(), 1u);
  EXPECT_EQ(harness.captures[0].owner, newer);
  EXPECT_TRUE(harness.captures[0].newest);
  EXPECT_TRUE(first.requested_targets().empty());
}

TEST(ClipboardMonitor, HasNoDeadlineWhileIdleWithXFixes) {
  MonitorHarness harness;
  ASSERT_TRUE(harness.monitor().uses_xfixes());
  EXPECT_EQ(harness.monitor().next_deadline(), std::nullopt);
  ScriptedOwner owner(display());
  owner.take("CLIPBOARD", {{"UTF8_STRING", "one"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  EXPECT_EQ(harness.monitor().next_deadline(), std::nullopt);
}

TEST(ClipboardMonitor, PollingWithoutXFixesRecordsChangesAndReportsTheOwnerGone) {
  MonitorOptions options = test_options();
  options.use_xfixes = false;
  options.poll_interval = 50ms;
  MonitorHarness harness(options);
  EXPECT_FALSE(harness.monitor().uses_xfixes());
  EXPECT_NE(harness.monitor().next_deadline(), std::nullopt);

  ScriptedOwner owner(display());
  const xcb_window_t window = owner.take("CLIPBOARD", {{"UTF8_STRING", "polled"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"polled"});
  owner.disconnect();
  ASSERT_TRUE(harness.run_until([&] { return !harness.owners_gone.empty(); }));
  EXPECT_EQ(harness.owners_gone, (std::vector<std::pair<Selection, xcb_window_t>>{{Selection::Clipboard, window}}));
  EXPECT_EQ(harness.gone_times, std::vector<xcb_timestamp_t>{XCB_CURRENT_TIME}) << "polling knows no time";
}

TEST(ClipboardMonitor, UnwatchedSelectionIsNotRecorded) {
  MonitorOptions options = test_options();
  options.watch_primary = false;
  options.primary_debounce = 0ms;
  MonitorHarness harness(options);
  ScriptedOwner owner(display());
  owner.take("PRIMARY", {{"UTF8_STRING", "unwatched"}});
  owner.take("CLIPBOARD", {{"UTF8_STRING", "watched"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  harness.run_for(100ms);
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"watched"});
}

TEST(ClipboardMonitor, SetOptionsStopsAndResumesWatchingASelection) {
  MonitorHarness harness;
  ScriptedOwner owner(display());
  MonitorOptions off = test_options();
  off.watch_clipboard = false;
  harness.monitor().set_options(off);
  owner.take("CLIPBOARD", {{"UTF8_STRING", "while off"}});
  harness.run_for(100ms);
  EXPECT_TRUE(harness.captures.empty());
  EXPECT_TRUE(owner.requested_targets().empty());

  harness.monitor().set_options(test_options());
  owner.take("CLIPBOARD", {{"UTF8_STRING", "back on"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  EXPECT_EQ(texts_of(harness.captures), std::vector<std::string>{"back on"});
}

// ---------------------------------------------------------------------------------------------
// Paste: converting the current CLIPBOARD on request.

struct PasteOutcome {
  bool called = false;
  std::expected<std::string, Error> result = std::unexpected(Error::other("not called"));
};

std::function<void(std::expected<std::string, Error>)> record(PasteOutcome& outcome) {
  return [&outcome](std::expected<std::string, Error> result) {
    EXPECT_FALSE(outcome.called) << "done called twice";
    outcome.called = true;
    outcome.result = std::move(result);
  };
}

TEST(ClipboardMonitorPaste, ReturnsTheOwnersTextLaterFromTheLoop) {
  MonitorHarness harness;
  ScriptedOwner owner(display());
  owner.take("CLIPBOARD", {{"UTF8_STRING", "to paste"}});
  ASSERT_TRUE(harness.wait_for_captures(1));
  PasteOutcome outcome;
  harness.monitor().paste(record(outcome));
  EXPECT_FALSE(outcome.called);
  ASSERT_TRUE(harness.run_until([&] { return outcome.called; }));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().debug();
  EXPECT_EQ(*outcome.result, "to paste");
}

TEST(ClipboardMonitorPaste, FailsWithoutAnOwnerOrWithoutText) {
  MonitorHarness harness;
  {
    ScriptedOwner leaving(display());
    leaving.take("CLIPBOARD", {{"UTF8_STRING", "gone soon"}});
  }
  ASSERT_TRUE(harness.run_until([&] { return !harness.owners_gone.empty(); }));
  PasteOutcome no_owner;
  harness.monitor().paste(record(no_owner));
  EXPECT_FALSE(no_owner.called);
  ASSERT_TRUE(harness.run_until([&] { return no_owner.called; }));
  ASSERT_FALSE(no_owner.result.has_value());
  EXPECT_EQ(no_owner.result.error().message(), "the clipboard is empty: no program holds it");

  ScriptedOwner image_only(display());
  image_only.take("CLIPBOARD", {{"image/png", "\x89PNG"}});
  PasteOutcome no_text;
  harness.monitor().paste(record(no_text));
  ASSERT_TRUE(harness.run_until([&] { return no_text.called; }));
  ASSERT_FALSE(no_text.result.has_value());
  EXPECT_TRUE(no_text.result.error().message().starts_with("the clipboard holds no text"))
      << no_text.result.error().message();
}

TEST(ClipboardMonitorPaste, TimesOutOnASilentOwner) {
  MonitorOptions options = test_options();
  options.stall_timeout = 200ms;
  MonitorHarness harness(options);
  ScriptedOwner silent(display(), never_answering());
  silent.take("CLIPBOARD", {{"UTF8_STRING", "never sent"}});
  PasteOutcome outcome;
  harness.monitor().paste(record(outcome));
  ASSERT_TRUE(harness.run_until([&] { return outcome.called; }));
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().kind(), ErrorKind::SelectionTimeout);
}

TEST(ClipboardMonitorPaste, PastesOfASlowOwnerShareOneConversionAndAreBoundedInNumberAndTime) {
  MonitorOptions options = test_options();
  options.paste_timeout = 1500ms;
  options.watch_clipboard = false;  // so that only the pastes ask the owner
  MonitorHarness harness(options);
  OwnerBehaviour slow_incr;
  slow_incr.incr_above = 100;
  slow_incr.chunk_size = 1000;
  slow_incr.chunk_delay = 100ms;
  ScriptedOwner slow(display(), slow_incr);
  slow.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(5000)}});
  std::vector<PasteOutcome> outcomes(10);
  for (auto& outcome : outcomes) harness.monitor().paste(record(outcome));
  ASSERT_TRUE(harness.run_until(
      [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o.called; }); }));
  std::size_t answered = 0;
  for (const auto& outcome : outcomes) {
    if (!outcome.result) continue;
    EXPECT_EQ(*outcome.result, patterned_text(5000));
    ++answered;
  }
  EXPECT_EQ(answered, 4u);
  const auto asked = slow.requested_targets();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), slow.atom("UTF8_STRING")), 1);

  // A paste slower than its client waits is given up.
  ScriptedOwner slower(display(), dribbling());
  slower.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(100)}});
  PasteOutcome late;
  const auto started = Clock::now();
  harness.monitor().paste(record(late));
  ASSERT_TRUE(harness.run_until([&] { return late.called; }, 5s));
  EXPECT_LT(Clock::now() - started, 2500ms);
  ASSERT_FALSE(late.result.has_value());
  EXPECT_EQ(late.result.error().kind(), ErrorKind::SelectionTimeout);
}

TEST(ClipboardMonitorPaste, ACancelledPasteEndsItsConversionAtOnceGivingItsMemoryBack) {
  MonitorOptions options = test_options();
  options.watch_clipboard = false;  // so that only the pastes ask the owners
  options.conversion_budget_bytes = 1024 * 1024;
  MonitorHarness harness(options);
  OwnerBehaviour slow_incr;
  slow_incr.incr_above = 1000;
  slow_incr.chunk_size = 100 * 1000;
  slow_incr.chunk_delay = 200ms;
  ScriptedOwner slow(display(), slow_incr);
  slow.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(900 * 1000)}});
  PasteOutcome abandoned;
  const std::uint64_t number = harness.monitor().paste(record(abandoned));
  ASSERT_TRUE(harness.run_until([&] { return slow.chunks_sent() >= 1; }));
  harness.monitor().cancel_paste(number);
  harness.monitor().cancel_paste(number);  // a second time, or an unknown number: nothing

  // The whole budget is free again: a paste as large as it is read whole while the slow owner's
  // transfer, had it been kept, would still hold most of it.
  ScriptedOwner quick(display());
  quick.take("CLIPBOARD", {{"UTF8_STRING", patterned_text(1000 * 1000)}});
  PasteOutcome next;
  harness.monitor().paste(record(next));
  ASSERT_TRUE(harness.run_until([&] { return next.called; }));
  ASSERT_TRUE(next.result.has_value()) << next.result.error().debug();
  EXPECT_EQ(next.result->size(), 1000u * 1000u);
  EXPECT_FALSE(abandoned.called);
  EXPECT_LT(slow.chunks_sent(), 9u) << "the slow owner was read to the end";
}

}  // namespace
}  // namespace mirrel::daemon::testing

namespace mirrel::daemon::testing {
namespace {

// ---------------------------------------------------------------------------------------------
// Hand-over: converting CLIPBOARD for a program that exits.

struct SaveOutcome {
  bool called = false;
  std::expected<Capture, Error> result = std::unexpected(Error::other("not called"));
};

std::function<void(std::expected<Capture, Error>)> record(SaveOutcome& outcome) {
  return [&outcome](std::expected<Capture, Error> result) {
    EXPECT_FALSE(outcome.called) << "done called twice";
    outcome.called = true;
    outcome.result = std::move(result);
  };
}

TEST(ClipboardMonitorHandOver, ReadsTheUsualChoiceOrOnlyAmongTheListedTargets) {
  MonitorHarness harness;
  ScriptedOwner owner(display());
  const xcb_window_t window = owner.make_classed_window("editor", "Editor");
  owner.take_again(window, "CLIPBOARD", {{"UTF8_STRING", "caption"}, {"image/png", "\x89PNG-bytes"}});
  SaveOutcome any;
  harness.monitor().save_clipboard(XCB_CURRENT_TIME, {}, 3s, record(any));
  EXPECT_FALSE(any.called);
  ASSERT_TRUE(harness.run_until([&] { return any.called; }));
  ASSERT_TRUE(any.result.has_value()) << any.result.error().debug();
  EXPECT_EQ(any.result->content, Content::text("caption"));
  EXPECT_EQ(any.result->owner, window);
  EXPECT_EQ(any.result->owner_class, (WindowClass{"editor", "Editor"}));

  SaveOutcome listed;
  harness.monitor().save_clipboard(XCB_CURRENT_TIME, {owner.atom("image/png")}, 3s, record(listed));
  ASSERT_TRUE(harness.run_until([&] { return listed.called; }));
  ASSERT_TRUE(listed.result.has_value()) << listed.result.error().debug();
  EXPECT_EQ(listed.result->content, Content::image("image/png", "\x89PNG-bytes"));
}

TEST(ClipboardMonitorHandOver, FailsForSecretsIgnoredOwnersAndNoOwnerWithoutReadingTheData) {
  MonitorHarness harness;
  harness.hooks.ignore_owner = [](const std::optional<WindowClass>& owner_class) {
    return owner_class && owner_class->class_name == "Secretive";
  };
  ScriptedOwner manager(display());
  manager.take("CLIPBOARD", {{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "hunter2"}});
  SaveOutcome secret;
  harness.monitor().save_clipboard(XCB_CURRENT_TIME, {}, 3s, record(secret));
  ASSERT_TRUE(harness.run_until([&] { return secret.called; }));
  EXPECT_FALSE(secret.result.has_value());
  const auto asked = manager.requested_targets();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), manager.atom("UTF8_STRING")), 0);

  ScriptedOwner vault(display());
  vault.take_again(vault.make_classed_window("vault", "Secretive"), "CLIPBOARD", {{"UTF8_STRING", "hidden"}});
  const std::size_t asked_before = vault.requested_targets().size();
  SaveOutcome ignored;
  harness.monitor().save_clipboard(XCB_CURRENT_TIME, {}, 3s, record(ignored));
  ASSERT_TRUE(harness.run_until([&] { return ignored.called; }));
  EXPECT_FALSE(ignored.result.has_value());
  EXPECT_EQ(vault.requested_targets().size(), asked_before);

  vault.give_up("CLIPBOARD");
  SaveOutcome nobody;
  harness.monitor().save_clipboard(XCB_CURRENT_TIME, {}, 3s, record(nobody));
  ASSERT_TRUE(harness.run_until([&] { return nobody.called; }));
  ASSERT_FALSE(nobody.result.has_value());
  EXPECT_EQ(nobody.result.error().kind(), ErrorKind::SelectionConversionFailed);
}

TEST(ClipboardMonitorHandOver, IsGivenUpAtItsLimitWhenTheOwnerMayStallLonger) {
  MonitorOptions options = test_options();
  options.stall_timeout = 60s;
  MonitorHarness harness(options);
  OwnerBehaviour silence;
  silence.answers = false;
  ScriptedOwner silent(display(), silence);
  silent.take("CLIPBOARD", {{"UTF8_STRING", "never sent"}});
  SaveOutcome outcome;
  harness.monitor().save_clipboard(XCB_CURRENT_TIME, {}, 100ms, record(outcome));
  ASSERT_TRUE(harness.run_until([&] { return outcome.called; }, 10s));
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().kind(), ErrorKind::SelectionTimeout);
}

}  // namespace
}  // namespace mirrel::daemon::testing
