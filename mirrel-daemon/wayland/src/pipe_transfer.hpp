// Reading an offer's data from a pipe and writing ours into one, a piece at a time from the poll
// loop, each bounded in size and in how long it may stall.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/unique_fd.hpp"
#include "mirrel_daemon/content/content.hpp"

namespace mirrel::daemon::wayland {

enum class Progress { More, Done, Failed };

/// The read end of a pipe an owner writes an offer's data into, up to `limit` bytes.
class PipeRead {
 public:
  PipeRead(base::UniqueFd fd, std::size_t limit, Clock::duration stall, Clock::time_point give_up);
  int fd() const { return fd_.get(); }
  /// Reads what is there: `Done` at end of file, `Failed` past the limit or on an error.
  Progress read_some();
  /// The owner went silent too long or the whole read took too long by `now`.
  bool overdue(Clock::time_point now) const { return now >= deadline(); }
  Clock::time_point deadline() const { return std::min(last_progress_ + stall_, give_up_); }
  std::string take() { return std::move(bytes_); }

 private:
  base::UniqueFd fd_;
  std::size_t limit_;
  Clock::duration stall_;
  Clock::time_point give_up_;
  Clock::time_point last_progress_ = Clock::now();
  std::string bytes_;
};

/// The write end of a pipe a pasting program reads our content from.
class PipeWrite {
 public:
  PipeWrite(base::UniqueFd fd, std::shared_ptr<const std::string> bytes, Clock::time_point give_up);
  int fd() const { return fd_.get(); }
  /// Writes what the pipe takes: `Done` once all is written, `Failed` when the reader left.
  Progress write_some();
  bool overdue(Clock::time_point now) const { return now >= give_up_; }
  Clock::time_point deadline() const { return give_up_; }

 private:
  base::UniqueFd fd_;
  std::shared_ptr<const std::string> bytes_;
  std::size_t written_ = 0;
  Clock::time_point give_up_;
};

}  // namespace mirrel::daemon::wayland
