// The request/reply exchange with the daemon on a non-blocking Unix-domain socket.
#include "mirrel/ipc/client.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "socket_line.hpp"

namespace mirrel::ipc::client {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 8192;

enum class Wait { Ready, TimedOut, Failed };

// Waits for `events` on the socket until `deadline`; restarts after signals.
Wait wait_for(int fd, short events, Clock::time_point deadline, int& error) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::TimedOut;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (n > 0) return Wait::Ready;  // errors and hang-ups show up in the following call
    if (n == 0) continue;           // re-check the clock; poll may wake a little early
    if (errno == EINTR) continue;
    error = errno;
    return Wait::Failed;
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

// Reads up to and including the first line feed, or to the end of the stream. Whatever follows
// the line feed in the last chunk is dropped with the buffer.
std::expected<std::string, Error> read_line(int fd, Clock::time_point deadline, std::size_t max_bytes) {
  std::string line;
  std::array<char, kReadChunk> buffer;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n == 0) return line;
    if (n > 0) {
      const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      const auto newline = chunk.find('\n');
      const auto take = newline == std::string_view::npos ? chunk.size() : newline + 1;
      if (line.size() + take > max_bytes) {
        return std::unexpected(
            Error::io(ForeignError::invalid_data(fmt::format("reply line longer than {} bytes", max_bytes))));
      }
      line.append(chunk.substr(0, take));
      if (newline != std::string_view::npos) return line;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(Error::io(ForeignError::os(errno)));
    int error = 0;
    switch (wait_for(fd, POLLIN, deadline, error)) {
      case Wait::Ready: break;
      case Wait::TimedOut: return std::unexpected(timed_out("to reply"));
      case Wait::Failed: return std::unexpected(Error::io(ForeignError::os(error)));
    }
  }
}

// One exchange up to the reply line: checked as UTF-8 and trimmed, not yet parsed.
std::expected<std::string, Error> exchange(const std::filesystem::path& path, const protocol::Command& command,
                                           const ClientOptions& options) {
  // Every failure to reach a listener, whatever the operating system says, means the same thing
  // to the user: nothing is serving requests at that path.
  const auto address = make_address(path.native());
  if (!address) return std::unexpected(Error::daemon_not_running());

  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(Error::daemon_not_running());

  const auto connect_deadline = Clock::now() + options.timeout;
  int rc = 0;
  do {
    rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address->addr), address->length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EINPROGRESS) return std::unexpected(Error::daemon_not_running());
    int error = 0;
    switch (wait_for(socket.get(), POLLOUT, connect_deadline, error)) {
      case Wait::Ready: break;
      case Wait::TimedOut: return std::unexpected(timed_out("to accept the connection"));
      case Wait::Failed: return std::unexpected(Error::daemon_not_running());
    }
  }
  int pending = 0;
  socklen_t pending_length = sizeof pending;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &pending_length) != 0 || pending != 0) {
    return std::unexpected(Error::daemon_not_running());
  }
  // In a shared folder such as /tmp anyone can listen at our path first: what we would send
  // (a copied secret) must not reach them, nor their forged replies us.
  if (!peer_is_own_user(socket.get())) return std::unexpected(Error::daemon_not_running());

  // The text and its line feed go out as two writes; the daemon reads up to the line feed.
  const std::string text = protocol::write_command(command);
  const auto write_deadline = Clock::now() + options.timeout;
  if (auto error = send_all(socket.get(), text, write_deadline)) return std::unexpected(*error);
  if (auto error = send_all(socket.get(), "\n", write_deadline)) return std::unexpected(*error);

  auto line = read_line(socket.get(), Clock::now() + options.timeout, options.max_reply_bytes);
  if (!line) return std::unexpected(line.error());
  if (!base::utf8::is_valid(*line)) {
    return std::unexpected(Error::io(ForeignError::invalid_data("stream did not contain valid UTF-8")));
  }

  return std::string(trim(*line));
}

Error json_error(const protocol::ReadError& error) {
  return Error::json(ForeignError{"Json", error.description, {}, {}});
}

}  // namespace

bool peer_is_own_user(int fd) {
  // For a stream socket the credentials are the listener's as of its listen(), fixed by the
  // kernel: the peer cannot pass them off as anyone else's.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  return peer.uid == ::geteuid();
}

std::expected<protocol::Response, Error> send_command(const std::filesystem::path& path,
                                                     const protocol::Command& command,
                                                     const ClientOptions& options) {
  auto line = exchange(path, command, options);
  if (!line) return std::unexpected(line.error());
  auto response = protocol::read_response(*line);
  if (!response) return std::unexpected(json_error(response.error()));
  return std::move(*response);
}

std::expected<protocol::Response, Error> send_command_blocking(const std::filesystem::path& path,
                                                              const protocol::Command& command,
                                                              const ClientOptions& options) {
  // The exchange already blocks on poll() on this thread, so there is no loop to set up here.
  return send_command(path, command, options);
}

std::expected<protocol::HistoryReply, Error> send_history_blocking(const std::filesystem::path& path,
                                                                  std::uint64_t limit, const ClientOptions& options) {
  auto line = exchange(path, protocol::History{limit}, options);
  if (!line) return std::unexpected(line.error());
  auto reply = protocol::read_history_reply(*line);
  if (!reply) return std::unexpected(json_error(reply.error()));
  return std::move(*reply);
}

}  // namespace mirrel::ipc::client
