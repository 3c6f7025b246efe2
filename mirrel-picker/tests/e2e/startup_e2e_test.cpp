// Start-up failures of the picker and the one report each ends with.
#include <sstream>

#include "picker_fixture.hpp"

namespace e2e {
namespace {

class Startup : public PickerTest {};

TEST_F(Startup, NoDaemonFailsBeforeAnyXConnection) {
  // The display does not exist: reaching it would give another error than the daemon's.
  start_picker({{"DISPLAY", ":9999"}});
  const ExitResult result = wait_for_exit();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: daemon not running\n");
}

TEST_F(Startup, NoDisplayIsAConnectionFailureWithItsCause) {
  start_daemon(numbered_entries(3));
  start_picker({{"DISPLAY", std::nullopt}});
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("Error: failed to connect to X11 display\n\nCaused by:\n    ")) << result.err;
  // The history was still asked for first.
  EXPECT_EQ(requests(), std::vector<std::string>{R"({"command":"history","limit":100})"});
}

TEST_F(Startup, NoRandRIsReported) {
  start_x({"-extension", "RANDR"});
  start_daemon(numbered_entries(3));
  start_picker();
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: RandR extension not available\n");
}

TEST_F(Startup, AKeyboardHeldByAnotherClientFailsAndLeavesNoWindow) {
  start_x();
  start_daemon(numbered_entries(3));
  ASSERT_TRUE(x().grab_keyboard());
  start_picker();
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: failed to grab keyboard\n");
  EXPECT_FALSE(x().find_window("mirrel-picker").has_value());
}

// Every record line's target, in order.
std::vector<std::string> record_targets(const std::string& out) {
  std::vector<std::string> targets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // "<time> <level> <target>: <message>", the level right-aligned in five columns.
    const auto level_end = line.find(' ', line.find_first_not_of(' ', line.find(' ') + 1));
    const auto colon = line.find(": ", level_end);
    if (level_end == std::string::npos || colon == std::string::npos) continue;
    targets.push_back(line.substr(level_end + 1, colon - level_end - 1));
  }
  return targets;
}

TEST_F(Startup, WithoutA32BitVisualThePopupOpensWithTheWarningAndDebugShowsOnlyTheListedRecords) {
  start_x({"-extension", "Composite"});
  start_daemon(numbered_entries(3));
  start_picker({{"MIRREL_LOG", "debug"}});
  wait_for_popup();
  x().tap(x_driver::keycode::escape);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(" WARN panekit_x11::window: No ARGB visual found, falling back to default"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("DEBUG panekit_x11::monitor: "), std::string::npos) << result.out;
  // A bare level shows the records the README lists and nothing else: no timing records.
  for (const auto& target : record_targets(result.out)) {
    EXPECT_TRUE(target == "panekit_x11::window" || target == "panekit_x11::monitor" ||
                target == "mirrel::config::types")
        << target << "\n"
        << result.out;
  }
}

TEST_F(Startup, ABrokenConfigurationWarnsOnStdoutAndFallsBackToDefaults) {
  start_x();
  start_daemon(numbered_entries(3));
  // The defaults put the socket in XDG_RUNTIME_DIR, the fixture's folder.
  std::filesystem::rename(socket_path(), dir() / "mirrel.sock");
  // MIRREL_LOG set but empty is as if unset: the warning still shows.
  start_picker({{"MIRREL_LOG", ""}}, "[daemon]\nsocket_path = \"/nowhere.sock\"\n[history]\npersist = \"yes\"\n");
  wait_for_popup();
  x().tap(x_driver::keycode::escape);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0);
  const std::string warning = " WARN mirrel::config::types: Failed to load config from \"" +
                              (dir() / "config/mirrel/config.toml").string() + "\": TOML parse error: ";
  EXPECT_NE(result.out.find(warning), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace e2e
