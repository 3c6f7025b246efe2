// A program the tests run as a black box (xclip, xsel) on their own display, stopped by pid.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirrel::daemon::testing {

class ChildProcess {
 public:
  /// Starts `argv` (argv[0] looked up on PATH) with DISPLAY=`display`, standard input from
  /// `input` (else /dev/null) and its output discarded; throws (failing the test) when it cannot.
  ChildProcess(std::vector<std::string> argv, const std::string& display,
               std::optional<std::filesystem::path> input = std::nullopt);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Stops the process (SIGTERM) and reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace mirrel::daemon::testing
