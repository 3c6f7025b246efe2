// Runs a program as a child process with its own environment and captured output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ExitResult {
  bool exited = false;  // ended by exit(), not by a signal
  int status = -1;      // exit status, or the signal number when !exited
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

/// Environment changes for a child: an empty-optional value unsets the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
 public:
  /// Starts `argv` (argv[0] a path, or a program name looked up on this process's PATH) with the
  /// current environment changed by `env`. Output goes to `<name>.out` and `<name>.err` in
  /// `output_dir`. Standard input is `stdin_path` when given, else /dev/null.
  ChildProcess(std::vector<std::string> argv, const EnvChanges& env, const std::filesystem::path& output_dir,
               const std::string& name, const std::optional<std::filesystem::path>& stdin_path = std::nullopt);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills the child if it still runs

  /// Waits up to `limit` for the child to end; nothing if it still runs then.
  std::optional<ExitResult> wait(std::chrono::milliseconds limit);
  bool running();
  void terminate();
  /// Sends `signo` to the child while it runs.
  void send_signal(int signo);
  pid_t pid() const { return pid_; }
  std::string stdout_text() const;

 private:
  ExitResult collect(int wait_status) const;

  pid_t pid_ = -1;
  std::optional<int> reaped_status_;  // wait status once the child has been reaped
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

}  // namespace test_support
