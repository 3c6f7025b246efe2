// The selection owner as the clipboard manager: CLIPBOARD_MANAGER claimed, asked and lost, and the
// SAVE_TARGETS hand-overs of exiting programs.
#include <poll.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "owner_harness.hpp"
#include "panekit_x11/reply.hpp"
#include "test_support/xvfb.hpp"

namespace mirrel::daemon {
namespace {

using owner_testing::pump;
using owner_testing::Requestor;

std::vector<xcb_atom_t> atoms_of(const std::string& bytes) {
  std::vector<xcb_atom_t> atoms(bytes.size() / 4);
  if (!atoms.empty()) std::memcpy(atoms.data(), bytes.data(), atoms.size() * 4);
  return atoms;
}

class ManagerSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Collects the hand-overs it is told of.
  struct Collect final : HandOverListener {
    explicit Collect(std::vector<HandOver>& list) : into(list) {}
    void on_hand_over(HandOver request) override { into.push_back(std::move(request)); }
    std::vector<HandOver>& into;
  };

  // The manager, made anew with `listener`.
  void start(HandOverListener* listener = nullptr) {
    owner_.reset();
    auto created = ClipboardOwner::create(display(), listener);
    ASSERT_TRUE(created) << created.error().debug();
    owner_.emplace(std::move(*created));
    auto claimed = owner_->claim_manager();
    ASSERT_TRUE(claimed) << claimed.error().debug();
  }

  static const std::string& display() { return test_support::shared_display(); }
  ClipboardOwner& owner() { return *owner_; }

  // Serves until the requestor has its answer.
  bool answered(Requestor& requestor) {
    return pump(
        owner(), [&] { return requestor.step(); }, {requestor.fd()}, std::chrono::seconds(10));
  }

  std::optional<ClipboardOwner> owner_;
};

TEST_F(ManagerSelectionTest, IsHeldByOurWindowAnsweredAndRefusedToASecondManager) {
  Requestor requestor(display());
  EXPECT_EQ(requestor.owner_of("CLIPBOARD_MANAGER"), owner().window());
  EXPECT_TRUE(owner().claim_manager()) << "claiming again changes nothing";
  EXPECT_EQ(requestor.owner_of("CLIPBOARD_MANAGER"), owner().window());

  auto second = ClipboardOwner::create(display());
  ASSERT_TRUE(second) << second.error().debug();
  auto refused = second->claim_manager();
  ASSERT_FALSE(refused);
  // The refusal names the holder: our first owner's window, which carries no class or process.
  EXPECT_EQ(refused.error().message(),
            fmt::format("another clipboard manager owns CLIPBOARD_MANAGER (window 0x{:x}, no WM_CLASS or "
                        "_NET_WM_PID); stop that program before starting mirrel",
                        owner().window()));
  EXPECT_EQ(requestor.owner_of("CLIPBOARD_MANAGER"), owner().window());

  const xcb_atom_t manager = requestor.atom("CLIPBOARD_MANAGER");
  const xcb_atom_t reply = requestor.atom("MIRREL_TEST_REPLY");
  requestor.convert(manager, requestor.atom("TARGETS"), reply);
  ASSERT_TRUE(answered(requestor));
  EXPECT_EQ(atoms_of(requestor.answer().bytes),
            (std::vector<xcb_atom_t>{requestor.atom("TARGETS"), requestor.atom("TIMESTAMP"),
                                     requestor.atom("SAVE_TARGETS")}));
  requestor.convert(manager, requestor.atom("UTF8_STRING"), reply);
  ASSERT_TRUE(answered(requestor));
  EXPECT_TRUE(requestor.refused());
}

TEST_F(ManagerSelectionTest, HandOverWaitsForTheAnswerWithTheTargetsTheProgramListed) {
  std::vector<HandOver> received;
  Collect collect(received);
  start(&collect);
  ASSERT_TRUE(owner_);
  Requestor program(display());
  const xcb_atom_t manager = program.atom("CLIPBOARD_MANAGER");
  const xcb_atom_t save_targets = program.atom("SAVE_TARGETS");
  const xcb_atom_t property = program.atom("MIRREL_TEST_SAVE");
  const std::vector<xcb_atom_t> listed{program.atom("UTF8_STRING"), program.atom("image/png")};
  xcb_change_property(program.conn(), XCB_PROP_MODE_REPLACE, program.window(), property, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(listed.size()), listed.data());
  program.convert(manager, save_targets, property);
  ASSERT_TRUE(pump(owner(), [&] { return !received.empty(); }, {program.fd()}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].requestor, program.window());
  EXPECT_EQ(received[0].property, property);
  EXPECT_EQ(received[0].targets, listed);
  // The program has no answer until the content is kept.
  ASSERT_TRUE(pump(owner(), [] { return true; }));
  EXPECT_FALSE(program.step());

  owner().answer_hand_over(received[0], true);
  ASSERT_TRUE(answered(program));
  EXPECT_FALSE(program.refused());
  EXPECT_EQ(program.reply_property(), property);
  EXPECT_EQ(program.answer().type, program.atom("NULL"));
  EXPECT_EQ(program.answer().bytes, "");

  // Without a property nothing is listed; a failure is answered with None.
  program.convert(manager, save_targets, XCB_ATOM_NONE);
  ASSERT_TRUE(pump(owner(), [&] { return received.size() == 2; }, {program.fd()}));
  EXPECT_TRUE(received[1].targets.empty());
  owner().answer_hand_over(received[1], false);
  ASSERT_TRUE(answered(program));
  EXPECT_TRUE(program.refused());
}

TEST_F(ManagerSelectionTest, HandOverWithNobodyToKeepItIsRefusedAtOnce) {
  Requestor program(display());
  program.convert(program.atom("CLIPBOARD_MANAGER"), program.atom("SAVE_TARGETS"), program.atom("MIRREL_TEST_SAVE"));
  ASSERT_TRUE(answered(program));
  EXPECT_TRUE(program.refused());
}

TEST_F(ManagerSelectionTest, LosingItToAnotherProgramIsNoErrorAndTheClipboardIsStillServed) {
  Requestor rival(display());
  xcb_set_selection_owner(rival.conn(), rival.window(), rival.atom("CLIPBOARD_MANAGER"), XCB_CURRENT_TIME);
  xcb_flush(rival.conn());
  // A round trip: the server has sent us SelectionClear, which the take below comes after.
  EXPECT_EQ(rival.owner_of("CLIPBOARD_MANAGER"), rival.window());

  std::optional<std::expected<void, Error>> taken;
  owner().take(Selection::Clipboard, Content::text("still served"),
               [&](std::expected<void, Error> r) { taken = std::move(r); });
  ASSERT_TRUE(pump(owner(), [&] { return taken.has_value(); }));
  EXPECT_TRUE(*taken);
}

TEST(ManagerSelection, ClaimIsAnnouncedOnTheRootWindowWithTheTimeTimestampAnswers) {
  Requestor observer(test_support::shared_display());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(observer.conn())).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(observer.conn(), root, XCB_CW_EVENT_MASK, &mask);
  observer.owner_of("CLIPBOARD_MANAGER");  // a round trip: the mask is in place

  auto owner = ClipboardOwner::create(test_support::shared_display());
  ASSERT_TRUE(owner) << owner.error().debug();
  ASSERT_TRUE(owner->claim_manager());
  std::optional<xcb_client_message_event_t> announced;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!announced && Clock::now() < end) {
    panekit_x11::EventPtr event{xcb_poll_for_event(observer.conn())};
    if (!event) {
      pollfd p{observer.fd(), POLLIN, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(*event);
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && message.type == observer.atom("MANAGER")) {
      announced = message;
    }
  }
  ASSERT_TRUE(announced) << "no MANAGER message on the root window";
  EXPECT_EQ(announced->format, 32);
  EXPECT_EQ(announced->data.data32[1], observer.atom("CLIPBOARD_MANAGER"));
  EXPECT_EQ(announced->data.data32[2], owner->window());

  observer.convert(observer.atom("CLIPBOARD_MANAGER"), observer.atom("TIMESTAMP"), observer.atom("MIRREL_TEST_REPLY"));
  ASSERT_TRUE(pump(
      *owner, [&] { return observer.step(); }, {observer.fd()}, std::chrono::seconds(10)));
  ASSERT_EQ(observer.answer().bytes.size(), 4u);
  xcb_timestamp_t since = 0;
  std::memcpy(&since, observer.answer().bytes.data(), 4);
  EXPECT_EQ(since, announced->data.data32[0]);
  EXPECT_NE(since, xcb_timestamp_t{XCB_CURRENT_TIME});
}

}  // namespace
}  // namespace mirrel::daemon
