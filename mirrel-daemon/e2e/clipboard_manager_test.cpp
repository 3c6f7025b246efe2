// The built daemon as the clipboard manager: programs hand their clipboard over as they exit, and
// a daemon that finds another manager in place does not start.
#include <fmt/format.h>

#include <fstream>

#include "daemon_fixture.hpp"
#include "scripted_owner.hpp"

namespace daemon_e2e {
namespace {

using mirrel::daemon::testing::ScriptedOwner;

struct HandOverCase {
  const char* name;
  std::vector<std::string> listed;  // the targets the program asks to keep; none: no property
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOver : public DaemonTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, TheClipboardIsRecordedAndServedByTheDaemonBeforeTheProgramIsAnswered) {
  start_daemon();
  ScriptedOwner program(display());
  const xcb_window_t window = program.make_classed_window("editor", "Editor");
  program.take_again(window, "CLIPBOARD", {{"UTF8_STRING", "handed over"}, {"text/html", "<b>handed over</b>"}});
  // What was recorded at the copy goes, so the entry can only come back by the hand-over.
  const auto copied = wait_for_newest("handed over");
  ASSERT_EQ(mirrel({"delete", std::to_string(copied.id)}).status, 0);

  program.hand_over(window, GetParam().listed);
  const auto answer = program.hand_over_answer(10s);
  ASSERT_TRUE(answer.has_value()) << "the program was never answered";
  EXPECT_NE(*answer, xcb_atom_t{XCB_ATOM_NONE}) << "the hand-over was refused";
  // Answered means the daemon holds the clipboard: the program may exit at once.
  const xcb_window_t holder = program.owner_of("CLIPBOARD");
  EXPECT_NE(holder, window);
  EXPECT_NE(holder, xcb_window_t{XCB_NONE});
  program.disconnect();

  EXPECT_EQ(xclip_paste(), "handed over");
  const auto entries = history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().preview, "handed over");
  EXPECT_GT(entries.front().id, copied.id);
  EXPECT_EQ(entries.front().source, std::optional<std::string>("Editor"));
}

INSTANTIATE_TEST_SUITE_P(Targets, HandOver,
                         ::testing::Values(HandOverCase{"listed", {"UTF8_STRING", "text/html"}},
                                           HandOverCase{"unlisted", {}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Whether python3-gi can start a GTK 3 program on the test's display.
bool has_gtk3(const EnvChanges& env, const std::filesystem::path& dir) {
  const std::string probe = "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk";
  ChildProcess probing({"/usr/bin/python3", "-c", probe}, env, dir, "gtk-probe");
  const auto probed = probing.wait(10s);
  return probed && probed->status == 0;
}

// A real GTK program: what it copied still pastes after it exits, served by the daemon.
TEST_F(DaemonTest, AGtkProgramHandsItsClipboardOverAsItExits) {
  if (!has_gtk3(env(), dir())) GTEST_SKIP() << "python3-gi with GTK 3 (gir1.2-gtk-3.0) is not installed";
  start_daemon();
  const std::string text = "copied in GTK, héllo";
  const auto trigger = dir() / "store-now";
  ChildProcess program({"/usr/bin/python3", MIRREL_GTK_COPY_SCRIPT, text, trigger.string()}, env(), dir(), "gtk");
  ASSERT_TRUE(wait_until([&] { return program.stdout_text() == "ready\n"; }, 10s)) << "the GTK program did not start";
  // What was recorded at the copy goes, so the entry can only come back by the hand-over.
  const auto copied = wait_for_newest(text);
  ASSERT_EQ(mirrel({"delete", std::to_string(copied.id)}).status, 0);

  std::ofstream(trigger) << "";
  const auto exited = program.wait(10s);
  ASSERT_TRUE(exited.has_value()) << "the GTK program did not exit";
  EXPECT_EQ(exited->status, 0) << exited->err;

  EXPECT_EQ(xclip_paste(), text);
  const auto entries = history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().preview, text);
  EXPECT_GT(entries.front().id, copied.id);
}

// GTK 3 owns CLIPBOARD from an unmapped window without WM_CLASS; the program's class is on the
// window its WM_CLIENT_LEADER names, and both `source` and `ignore_classes` must find it there.
TEST_F(DaemonTest, AGtkProgramsCopyIsListedUnderItsClassAndIgnoredByIt) {
  if (!has_gtk3(env(), dir())) GTEST_SKIP() << "python3-gi with GTK 3 (gir1.2-gtk-3.0) is not installed";
  write_config("[filters]\nignore_classes = [\"Mirrelhidden\"]\n");
  start_daemon();
  const auto never = dir() / "never";
  {
    ChildProcess shown(
        {"/usr/bin/python3", MIRREL_GTK_COPY_SCRIPT, "from a GTK program", never.string(), "mirrelshown"}, env(), dir(),
        "gtk-shown");
    ASSERT_TRUE(wait_until([&] { return shown.stdout_text() == "ready\n"; }, 10s)) << "the GTK program did not start";
    EXPECT_EQ(wait_for_newest("from a GTK program").source, std::optional<std::string>("Mirrelshown"));
  }
  ChildProcess hidden({"/usr/bin/python3", MIRREL_GTK_COPY_SCRIPT, "kept out by class", never.string(), "mirrelhidden"},
                      env(), dir(), "gtk-hidden");
  ASSERT_TRUE(wait_until([&] { return hidden.stdout_text() == "ready\n"; }, 10s)) << "the GTK program did not start";
  ASSERT_TRUE(wait_for_paste("kept out by class"));
  xclip_copy("marker");
  wait_for_newest("marker");
  for (const auto& entry : history()) EXPECT_NE(entry.preview, "kept out by class");
}

TEST_F(DaemonTest, AHandedOverSecretIsRefusedAndGoesWithItsProgram) {
  start_daemon();
  ScriptedOwner program(display());
  const xcb_window_t window =
      program.take("CLIPBOARD", {{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "s3cr3t"}});
  program.hand_over(window, {});
  const auto answer = program.hand_over_answer(10s);
  ASSERT_TRUE(answer.has_value()) << "the program was never answered";
  EXPECT_EQ(*answer, xcb_atom_t{XCB_ATOM_NONE});
  EXPECT_EQ(program.owner_of("CLIPBOARD"), window);
  program.disconnect();
  EXPECT_EQ(xclip_paste(), "");
  EXPECT_TRUE(history().empty());
}

TEST_F(DaemonTest, AnotherClipboardManagerInPlaceStopsTheDaemonFromStarting) {
  ScriptedOwner other_manager(display());
  const xcb_window_t window = other_manager.take("CLIPBOARD_MANAGER", {});
  other_manager.set_wm_class(window, "othermgr", "OtherManager");
  const ExitResult ended = run_daemon_to_exit();
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.status, 1);
  // The report names the program in the way, so that the user knows what to stop.
  EXPECT_EQ(ended.err, fmt::format("Error: another clipboard manager owns CLIPBOARD_MANAGER (window 0x{:x}, WM_CLASS "
                                   "\"othermgr\" \"OtherManager\"); stop that program before starting mirrel\n",
                                   window));
  EXPECT_FALSE(std::filesystem::exists(socket_path()));

  // Once it is gone, the daemon starts and takes its place.
  other_manager.disconnect();
  start_daemon();
  ScriptedOwner observer(display());
  EXPECT_NE(observer.owner_of("CLIPBOARD_MANAGER"), xcb_window_t{XCB_NONE});
}

TEST_F(DaemonTest, LosingTheManagerSelectionLaterIsLoggedAndTheDaemonGoesOn) {
  start_daemon();
  ScriptedOwner other_manager(display());
  other_manager.take("CLIPBOARD_MANAGER", {});
  EXPECT_TRUE(wait_until([&] { return daemon_log().find("CLIPBOARD_MANAGER") != std::string::npos; })) << daemon_log();
  ASSERT_EQ(mirrel({"copy", "still recording"}).status, 0);
  EXPECT_EQ(xclip_paste(), "still recording");
  const ExitResult stopped = stop_daemon();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
}

}  // namespace
}  // namespace daemon_e2e
