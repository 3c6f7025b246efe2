// The daemon in a Wayland session: headless sway with Xwayland, Wayland programs (wl-copy,
// wl-paste) beside X programs (xclip) on its Xwayland.
#include <algorithm>
#include <fstream>
#include <thread>

#include "daemon_fixture.hpp"
#include "sway_session.hpp"

namespace daemon_e2e {
namespace {

namespace proto = mirrel::ipc::protocol;

class WaylandSessionTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    if (HasFatalFailure()) return;
    auto sway = SwaySession::start(dir());
    if (!sway) GTEST_SKIP() << "no headless sway to test in: " << sway.error();
    sway_.emplace(std::move(*sway));
    display_override_ = sway_->x_display();
    extra_env_ = {{"WAYLAND_DISPLAY", sway_->wayland_display()}};
    start_daemon();
  }

  void TearDown() override {
    if (daemon_) stop_daemon();
    clients_.clear();
  }

  // `wl-copy --foreground TEXT`: holds CLIPBOARD (or PRIMARY) until another program copies or it
  // is stopped.
  ChildProcess& wl_copy(const std::string& text, bool primary = false) {
    std::vector<std::string> argv{"/usr/bin/wl-copy", "--foreground", text};
    if (primary) argv.insert(argv.begin() + 1, "--primary");
    wayland_clients_.push_back(std::make_unique<ChildProcess>(argv, env(), dir(), fmt_name("wl-copy", ++runs_)));
    return *wayland_clients_.back();
  }
  // A Wayland program offering `offers` (each type followed by its data) on CLIPBOARD, once it has it.
  void wayland_offer(std::vector<std::string> offers) {
    offers.insert(offers.begin(), MIRREL_WAYLAND_OFFER);
    wayland_clients_.push_back(std::make_unique<ChildProcess>(offers, env(), dir(), fmt_name("offer", ++runs_)));
    ASSERT_TRUE(wait_until([&] { return wayland_clients_.back()->stdout_text() == "ready\n"; }, 10s))
        << "the offering program did not take CLIPBOARD";
  }
  // `wl-paste --no-newline`: what a Wayland program pastes.
  std::string wl_paste() {
    ChildProcess child({"/usr/bin/wl-paste", "--no-newline"}, env(), dir(), fmt_name("wl-paste", ++runs_));
    auto ended = child.wait(10s);
    return ended ? ended->out : std::string();
  }
  std::size_t entries_of(const std::string& preview) {
    auto entries = history();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.preview == preview; }));
  }
  // Long enough for the bridge to have handed a copy to the other side, were it recorded twice.
  static void settle() { std::this_thread::sleep_for(1500ms); }

  std::optional<SwaySession> sway_;
  std::vector<std::unique_ptr<ChildProcess>> wayland_clients_;
};

TEST_F(WaylandSessionTest, StartsBesideTheCompositorsBridgeAndRecordsEachCopyOnceWhicheverSideMadeIt) {
  EXPECT_NE(daemon_log().find("Wayland clipboard through zwlr_data_control_manager_v1"), std::string::npos)
      << daemon_log();

  wl_copy("copied on wayland");
  wait_for_newest("copied on wayland");
  xclip_copy("copied on x");
  wait_for_newest("copied on x");
  // The bridge hands each side's copy to the other; each is still one entry.
  settle();
  EXPECT_EQ(entries_of("copied on wayland"), 1u);
  EXPECT_EQ(entries_of("copied on x"), 1u);
  EXPECT_EQ(history().size(), 2u);

  // PRIMARY, once it has settled.
  wl_copy("selected on wayland", true);
  wait_for_newest("selected on wayland");
}

TEST_F(WaylandSessionTest, SelectPutsTheEntryBackForWaylandAndXPrograms) {
  wl_copy("first");
  const auto first = wait_for_newest("first");
  wl_copy("second");
  wait_for_newest("second");
  ASSERT_EQ(wl_paste(), "second");

  const auto selected = request(proto::Select{first.id});
  ASSERT_TRUE(selected.success) << selected.error.value_or("");
  EXPECT_TRUE(wait_until([&] { return wl_paste() == "first"; }, 5s)) << "a Wayland program pastes " << wl_paste();
  EXPECT_TRUE(wait_for_paste("first")) << "an X program pastes " << xclip_paste();
  // Our own offer, echoed back by the compositor, is no new copy.
  settle();
  EXPECT_EQ(entries_of("first"), 1u);
  EXPECT_EQ(history().front().preview, "first");
}

TEST_F(WaylandSessionTest, ClipboardOutlivesTheWaylandProgramThatCopied) {
  ChildProcess& owner = wl_copy("outlives its owner");
  wait_for_newest("outlives its owner");
  owner.terminate();
  ASSERT_TRUE(owner.wait(5s)) << "wl-copy did not end";
  EXPECT_TRUE(wait_until([&] { return wl_paste() == "outlives its owner"; }, 5s)) << "pasted: " << wl_paste();
  settle();
  EXPECT_EQ(entries_of("outlives its owner"), 1u);
}

TEST_F(WaylandSessionTest, PasswordManagerHintKeepsASecretOutOfTheHistory) {
  struct HintCase {
    const char* hint;
    const char* text;
    bool recorded;
  };
  // The one read in full first: the daemon reads what a hint does not mark.
  for (const HintCase& c : {HintCase{"public", "not a secret", true}, HintCase{"secret", "hunter2", false},
                            HintCase{"Secret\n", "hunter3", false}}) {
    wayland_offer({"text/plain;charset=utf-8", c.text, "x-kde-passwordManagerHint", c.hint});
    if (c.recorded) {
      wait_for_newest(c.text);
    } else {
      settle();
    }
    EXPECT_EQ(entries_of(c.text), c.recorded ? 1u : 0u) << "hint " << ::testing::PrintToString(c.hint);
  }
  EXPECT_EQ(daemon_log().find("hunter"), std::string::npos) << "a secret reached the log";
  // The manager empties the clipboard (here: it exits, which Wayland reports the same way):
  // nothing recorded before the secret comes back in its place.
  wayland_clients_.back()->terminate();
  settle();
  EXPECT_EQ(wl_paste(), "");
}

// A reload's size limit holds for Wayland copies too: raised, a text the old limit left unread
// is recorded.
TEST_F(WaylandSessionTest, AReloadedSizeLimitHoldsForWaylandCopies) {
  stop_daemon();
  write_config("[behavior]\nmax_length = 8\n");
  start_daemon();
  wl_copy("longer than eight bytes");
  settle();
  EXPECT_EQ(entries_of("longer than eight bytes"), 0u);
  write_config("[behavior]\nmax_length = 100\n");
  ASSERT_EQ(mirrel({"reload"}).status, 0);
  wl_copy("longer than eight, after the reload");
  wait_for_newest("longer than eight, after the reload");
}

// The picker is an X program: on Xwayland it opens, takes the keyboard (the keys below reach it
// only then) and puts the chosen entry back where a Wayland program pastes it.
TEST_F(WaylandSessionTest, ThePickerOnXwaylandReturnsTheEntryToWaylandPrograms) {
  wl_copy("picked on sway");
  wait_for_newest("picked on sway");
  wl_copy("copied after it");
  wait_for_newest("copied after it");

  auto ended = pick_second_entry();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_TRUE(wait_until([&] { return wl_paste() == "picked on sway"; }, 5s)) << "pasted: " << wl_paste();
}

}  // namespace
}  // namespace daemon_e2e
