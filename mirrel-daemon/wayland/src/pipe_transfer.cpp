// Bounded pipe transfers for the poll loop.
#include "pipe_transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mirrel::daemon::wayland {
namespace {

constexpr std::size_t read_piece = 64 * 1024;

void make_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

PipeRead::PipeRead(base::UniqueFd fd, std::size_t limit, Clock::duration stall, Clock::time_point give_up)
    : fd_(std::move(fd)), limit_(limit), stall_(stall), give_up_(give_up) {
  make_nonblocking(fd_.get());
}

Progress PipeRead::read_some() {
  // Reads until the pipe is empty, a piece at a time, so a flood cannot hold the loop for long.
  for (int pieces = 0; pieces < 16; ++pieces) {
    const std::size_t old = bytes_.size();
    // One byte past the limit tells an owner that has more from one that stops exactly there.
    const std::size_t room = std::min(read_piece, limit_ + 1 - old);
    bytes_.resize(old + room);
    const ssize_t got = ::read(fd_.get(), bytes_.data() + old, room);
    bytes_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) return Progress::Done;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? Progress::More : Progress::Failed;
    }
    last_progress_ = Clock::now();
    if (bytes_.size() > limit_) return Progress::Failed;
  }
  return Progress::More;
}

PipeWrite::PipeWrite(base::UniqueFd fd, std::shared_ptr<const std::string> bytes, Clock::time_point give_up)
    : fd_(std::move(fd)), bytes_(std::move(bytes)), give_up_(give_up) {
  make_nonblocking(fd_.get());
}

Progress PipeWrite::write_some() {
  while (written_ < bytes_->size()) {
    const ssize_t put = ::write(fd_.get(), bytes_->data() + written_, bytes_->size() - written_);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? Progress::More : Progress::Failed;
    }
    written_ += static_cast<std::size_t>(put);
  }
  return Progress::Done;
}

}  // namespace mirrel::daemon::wayland
