// A private Xvfb server for tests, started with -displayfd and stopped with its owner.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace test_support {

/// A display server that announced its display number.
struct DisplayServer {
  pid_t pid;
  std::string display;  // e.g. ":5"
};

/// Starts the server `args` (args[0] is looked up on PATH) with "-displayfd FD" added after
/// args[0], and waits up to 30 s for it to announce its display. The caller stops it by pid.
std::expected<DisplayServer, std::string> start_display_server(std::vector<std::string> args);

class Xvfb {
 public:
  /// Starts `Xvfb -displayfd` with a 1920x1080x24 screen plus `extra_args` (for example
  /// {"-extension", "RANDR"}) and waits until it announces its display number.
  static std::expected<Xvfb, std::string> start(std::vector<std::string> extra_args = {});

  Xvfb(Xvfb&& other) noexcept;
  Xvfb& operator=(Xvfb&& other) noexcept;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  /// The display name, e.g. ":5".
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  void stop() noexcept;

  pid_t pid_ = -1;
  std::string display_;
};

/// A server shared by all tests of one executable, started on first use; a failure to start
/// fails the calling test loudly rather than skipping it.
const std::string& shared_display();

}  // namespace test_support
