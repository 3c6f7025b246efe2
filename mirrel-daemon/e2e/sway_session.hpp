// A headless sway with Xwayland for the tests: started as an unprivileged user (sway refuses to
// run as root) in its own runtime folder, stopped with its owner.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "test_support/child_process.hpp"

namespace daemon_e2e {

class SwaySession {
 public:
  /// Starts sway in `dir` (made traversable for the user `nobody`) and waits up to 15 s for its
  /// Wayland socket and its Xwayland display; the reason, with sway's own report, when it cannot.
  static std::expected<SwaySession, std::string> start(const std::filesystem::path& dir);

  /// WAYLAND_DISPLAY for the compositor: the socket's full path.
  const std::string& wayland_display() const { return wayland_display_; }
  /// DISPLAY of its Xwayland.
  const std::string& x_display() const { return x_display_; }

  SwaySession(SwaySession&&) = default;
  SwaySession& operator=(SwaySession&&) = default;
  /// Asks sway to end (it takes its Xwayland along), killing it if it has not within seconds.
  ~SwaySession();

 private:
  SwaySession() = default;

  std::unique_ptr<test_support::ChildProcess> sway_;
  std::string wayland_display_;
  std::string x_display_;
};

}  // namespace daemon_e2e
