// The picker driven with real key presses: choosing, filtering, deleting and closing.
#include <fmt/format.h>
#include <xcb/xtest.h>

#include <csignal>
#include <thread>

#include "picker_fixture.hpp"

namespace e2e {
namespace {

namespace keycode = x_driver::keycode;
const std::string kHistory = R"({"command":"history","limit":100})";

std::string select_request(std::uint64_t id) { return fmt::format(R"({{"command":"select","id":{}}})", id); }
std::string delete_request(std::uint64_t id) { return fmt::format(R"({{"command":"delete","id":{}}})", id); }

class Keys : public PickerTest {
 protected:
  void open(const std::vector<Entry>& entries) {
    start_x();
    start_daemon(entries);
    start_picker();
    wait_for_popup();
  }
};

TEST_F(Keys, DownTwentyThreeTimesThenEnterSelectsTheTwentyFourthEntryOnTheBottomRow) {
  open(numbered_entries(25));
  for (int i = 0; i < 23; ++i) x().tap(keycode::down);
  // The selection sits on the bottom row once the window has scrolled by 14.
  wait_for_frame([](const x_driver::Image& image) { return row_highlighted(image, 9); });
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(requests(), (std::vector<std::string>{kHistory, select_request(1023)}));
}

// Ten rows a page each way, away from the list's ends: 0, 10, 20, back to 10.
TEST_F(Keys, PageDownTwicePageUpOnceThenEnterSelectsTheEleventhEntry) {
  open(numbered_entries(25));
  x().tap(keycode::page_down);
  x().tap(keycode::page_down);
  x().tap(keycode::page_up);
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(requests(), (std::vector<std::string>{kHistory, select_request(1010)}));
}

TEST_F(Keys, EscapeAtOnceEndsWithoutARequest) {
  open(numbered_entries(3));
  x().tap(keycode::escape);
  const ExitResult result = wait_for_exit();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(requests(), std::vector<std::string>{kHistory});
}

struct QueryCase {
  const char* name;
  const char* typed;
  std::uint64_t chosen;
};

class Query : public Keys, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(Query, TypingThenEnterSelectsTheFirstMatch) {
  open({
      {1, "alpha", "firefox"},
      {2, "Hello World", "kitty"},
      {3, "another hello", std::nullopt},
      {4, "zeta", "Thunderbird"},
  });
  x().type(GetParam().typed);
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(requests(), (std::vector<std::string>{kHistory, select_request(GetParam().chosen)}));
}

INSTANTIATE_TEST_SUITE_P(Keys, Query,
                         ::testing::Values(QueryCase{"PreviewInOtherCase", "HELLO", 2},
                                           QueryCase{"SourceOnly", "thunder", 4},
                                           QueryCase{"SpaceIsLiteral", "o w", 2}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(Keys, EnterOnAnEmptyListDoesNothing) {
  open(numbered_entries(3));
  x().type("zzz");
  x().tap(keycode::enter);
  // The popup stays: a later key still reaches it and draws.
  x().tap(keycode::backspace);
  x().tap(keycode::escape);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(requests(), std::vector<std::string>{kHistory});
}

TEST_F(Keys, DeleteSendsDeleteThenReloadsAndTheNextDeleteTakesTheNewFirstEntry) {
  open(numbered_entries(5));
  x().tap(keycode::down);
  x().tap(keycode::del);
  x().tap(keycode::del);
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(requests(), (std::vector<std::string>{kHistory, delete_request(1001), kHistory, delete_request(1000),
                                                  kHistory, select_request(1002)}));
}

TEST_F(Keys, DeleteWithTheDaemonGoneKeepsThePickerRunning) {
  open(numbered_entries(5));
  stop_daemon();
  x().tap(keycode::del);
  x().tap(keycode::down);
  wait_for_frame([](const x_driver::Image& image) { return row_highlighted(image, 1); });
  EXPECT_TRUE(picker_->running());
  x().tap(keycode::escape);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

// A daemon stopped with SIGSTOP takes connections and never answers: each request would wait
// for the client's 5 s timeout. Delete waits beside the loop, so Escape still ends the popup at
// once, long before even one request could have timed out.
TEST_F(Keys, DeleteAgainstAStoppedDaemonLeavesEscapeWorkingAtOnce) {
  open(numbered_entries(5));
  daemon_->send_signal(SIGSTOP);
  x().tap(keycode::del);
  x().tap(keycode::del);
  x().tap(keycode::down);
  x().tap(keycode::escape);
  const auto result = picker_->wait(4s);
  daemon_->send_signal(SIGCONT);
  ASSERT_TRUE(result.has_value()) << "Escape did not end the popup while the daemon was stopped";
  EXPECT_EQ(result->status, 0);
  EXPECT_EQ(result->err, "");
}

// Keys pressed while a deletion waits for the daemon act after its reload, in order: the
// requests are those of a daemon that answered at once.
TEST_F(Keys, KeysPressedWhileTheDaemonIsStoppedActInOrderOnceItAnswers) {
  open(numbered_entries(5));
  daemon_->send_signal(SIGSTOP);
  x().tap(keycode::del);
  x().tap(keycode::down);
  x().tap(keycode::enter);
  x().sync();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(picker_->running());
  daemon_->send_signal(SIGCONT);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(requests(), (std::vector<std::string>{kHistory, delete_request(1000), kHistory, select_request(1002)}));
}

TEST_F(Keys, TheDaemonStoppedBeforeEnterIsReportedWithStatusOne) {
  open(numbered_entries(5));
  stop_daemon();
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: daemon not running\n");
}

TEST_F(Keys, TheWindowManagersCloseRequestEndsWithoutARequest) {
  open(numbered_entries(5));
  x().send_delete_window(popup_);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(requests(), std::vector<std::string>{kHistory});
}

TEST_F(Keys, ModifiersAreIgnoredSoCtrlQTypesQ) {
  open({{1, "plain", std::nullopt}, {2, "quiet", std::nullopt}});
  xcb_test_fake_input(x().raw(), XCB_KEY_PRESS, keycode::control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  x().type("q");
  xcb_test_fake_input(x().raw(), XCB_KEY_RELEASE, keycode::control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  x().tap(keycode::enter);
  EXPECT_EQ(wait_for_exit().status, 0);
  EXPECT_EQ(requests().back(), select_request(2));
}

}  // namespace
}  // namespace e2e
