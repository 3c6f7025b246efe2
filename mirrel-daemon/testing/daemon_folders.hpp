// The private folders a daemon under test keeps everything in, and the environment that sends the
// daemon, its command line and the picker there (and to the test's own X server).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support/child_process.hpp"

namespace mirrel::daemon::testing {

inline void make_daemon_folders(const std::filesystem::path& dir) {
  for (const char* sub : {"run", "config/mirrel", "data", "home"}) std::filesystem::create_directories(dir / sub);
  ::chmod((dir / "run").c_str(), 0700);
}

inline test_support::EnvChanges daemon_env(const std::filesystem::path& dir, const std::string& display) {
  return {{"DISPLAY", display},
          {"XDG_RUNTIME_DIR", (dir / "run").string()},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"HOME", (dir / "home").string()},
          {"MIRREL_LOG", "debug"},
          {"NO_COLOR", "1"},
          // X alone, whatever session the tests run in; the Wayland tests set their own.
          {"WAYLAND_DISPLAY", std::nullopt}};
}

}  // namespace mirrel::daemon::testing
