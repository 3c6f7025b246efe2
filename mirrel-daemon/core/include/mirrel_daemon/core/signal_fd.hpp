// SIGTERM, SIGINT and SIGHUP as a readable descriptor, so the poll loop handles them in turn.
#pragma once

#include <expected>
#include <optional>

#include "mirrel/error.hpp"

namespace mirrel::daemon {

/// Blocks the three signals for the process and reads them from a signalfd; move-only. They stay
/// blocked for the rest of the process's life, so that one arriving during the teardown that
/// follows cannot end the process before its files are closed.
class SignalFd {
 public:
  static std::expected<SignalFd, Error> create();
  SignalFd(SignalFd&& other) noexcept;
  SignalFd& operator=(SignalFd&&) = delete;
  SignalFd(const SignalFd&) = delete;
  ~SignalFd();

  int fd() const { return fd_; }
  /// The next pending signal number, or nothing when none is pending.
  std::optional<int> read();

 private:
  explicit SignalFd(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace mirrel::daemon
