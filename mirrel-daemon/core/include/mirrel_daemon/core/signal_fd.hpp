// SIGTERM, SIGINT and SIGHUP as a readable descriptor, so the poll loop handles them in turn.
#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "base/unique_fd.hpp"
#include "mirrel/error.hpp"

namespace mirrel::daemon {

/// Blocks the three signals for the process and reads them from a signalfd; move-only. They stay
/// blocked for the rest of the process's life, so that one arriving during the teardown that
/// follows cannot end the process before its files are closed.
class SignalFd {
 public:
  static std::expected<SignalFd, Error> create();

  int fd() const { return fd_.get(); }
  /// The next pending signal number, or nothing when none is pending.
  std::optional<int> read();

 private:
  explicit SignalFd(base::UniqueFd fd) : fd_(std::move(fd)) {}
  // The signals stay blocked once it is closed: one that arrives while the daemon closes its
  // history and removes its socket (or after) must not end the process half way; the process
  // exits right after.
  base::UniqueFd fd_;
};

}  // namespace mirrel::daemon
