// Connecting to the daemon's Unix socket, writing the request line and reading lines back, each
// wait bounded by the caller's deadline.
#include "connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"
#include "socket_line.hpp"

namespace mirrel::ipc::client::detail {

namespace {

using base::UniqueFd;

constexpr std::size_t kReadChunk = 8192;

enum class Wait { Ready, TimedOut, Failed };

// Waits for `events` on the socket until `deadline`, or for as long as it takes without one;
// restarts after signals.
Wait wait_for(int fd, short events, std::optional<Clock::time_point> deadline, int& error) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return Wait::TimedOut;
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return Wait::Ready;  // errors and hang-ups show up in the following call
    if (n == 0) continue;           // re-check the clock; poll may wake a little early
    if (errno == EINTR) continue;
    error = errno;
    return Wait::Failed;
  }
}

// Connects the blocking socket `fd`. On a Unix socket whose listener's backlog is full a
// non-blocking connect fails at once with EAGAIN and, unlike TCP's EINPROGRESS, never completes
// later; a blocking connect sleeps until the listener accepts someone, here no longer than
// SO_SNDTIMEO, which the kernel applies to that sleep.
std::optional<Error> connect_blocking(int fd, const Address& address, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timed_out("to accept the connection");
    // Never zero, which would mean no limit.
    const timeval limit{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return Error::daemon_not_running();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) return std::nullopt;
    // EAGAIN: the backlog stayed full for the whole limit; the clock decides whether to go on.
    if (errno != EINTR && errno != EAGAIN) return Error::daemon_not_running();
  }
}

// Sends all of `bytes`; MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that
// would end whatever process links this library.
std::optional<Error> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Error::io(ForeignError::write_zero());
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::io(ForeignError::os(errno));
    int error = 0;
    switch (wait_for(fd, POLLOUT, deadline, error)) {
      case Wait::Ready: break;
      case Wait::TimedOut: return timed_out("to take the request");
      case Wait::Failed: return Error::io(ForeignError::os(error));
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<UniqueFd, Error> connect_to_daemon(const std::filesystem::path& path, Clock::time_point deadline) {
  // Every failure to reach a listener, whatever the operating system says, means the same thing
  // to the user: nothing is serving requests at that path.
  const auto address = make_address(path.native());
  if (!address) return std::unexpected(Error::daemon_not_running());
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(Error::daemon_not_running());
  if (auto error = connect_blocking(socket.get(), *address, deadline)) return std::unexpected(std::move(*error));
  // In a shared folder such as /tmp anyone can listen at our path first: what we would send
  // (a copied secret) must not reach them, nor their forged replies us.
  if (!peer_is_own_user(socket.get())) return std::unexpected(Error::daemon_not_running());
  // Every later wait is a poll() with its own bound.
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(Error::io(ForeignError::os(errno)));
  }
  return socket;
}

std::optional<Error> send_request(int fd, const protocol::Command& command, Clock::time_point deadline) {
  // The text and its line feed go out as two writes; the daemon reads up to the line feed.
  const std::string text = protocol::write_command(command);
  if (auto error = send_all(fd, text, deadline)) return error;
  return send_all(fd, "\n", deadline);
}

std::expected<std::optional<std::string>, Error> LineReader::next(std::optional<Clock::time_point> deadline) {
  const auto too_long = [&] {
    return std::unexpected(
        Error::io(ForeignError::invalid_data(fmt::format("{} longer than {} bytes", what_, max_bytes_))));
  };
  std::array<char, kReadChunk> buffer;
  for (;;) {
    const std::size_t newline = pending_.find('\n', scanned_);
    if (newline != std::string::npos) {
      if (newline + 1 > max_bytes_) return too_long();
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = pending_.size();
    if (pending_.size() > max_bytes_) return too_long();
    if (ended_) {
      if (pending_.empty()) return std::nullopt;
      scanned_ = 0;
      return std::exchange(pending_, {});
    }
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      pending_.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      ended_ = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(Error::io(ForeignError::os(errno)));
    int error = 0;
    switch (wait_for(fd_, POLLIN, deadline, error)) {
      case Wait::Ready: break;
      case Wait::TimedOut: return std::unexpected(timed_out("to reply"));
      case Wait::Failed: return std::unexpected(Error::io(ForeignError::os(error)));
    }
  }
}

std::expected<std::string_view, Error> reply_text(std::string_view line) {
  if (!base::utf8::is_valid(line)) {
    return std::unexpected(Error::io(ForeignError::invalid_data("stream did not contain valid UTF-8")));
  }
  return trim(line);
}

Error json_error(const protocol::ReadError& error) {
  return Error::json(ForeignError{"Json", error.description, {}, {}});
}

std::expected<protocol::Response, Error> read_reply(std::string_view line) {
  auto text = reply_text(line);
  if (!text) return std::unexpected(text.error());
  auto response = protocol::read_response(*text);
  if (!response) return std::unexpected(json_error(response.error()));
  return std::move(*response);
}

}  // namespace mirrel::ipc::client::detail
