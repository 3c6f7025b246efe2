// The daemon exchange in non-blocking steps, for callers with a poll loop of their own.
#include "mirrel/ipc/pending_request.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "base/utf8.hpp"
#include "socket_line.hpp"

namespace mirrel::ipc::client {

namespace {

using Clock = std::chrono::steady_clock;
using Step = std::optional<std::expected<std::string, Error>>;

constexpr std::size_t kReadChunk = 8192;

Step failed(Error error) { return std::expected<std::string, Error>(std::unexpected(std::move(error))); }

}  // namespace

std::expected<PendingRequest, Error> PendingRequest::start(const std::filesystem::path& path,
                                                           const protocol::Command& command,
                                                           const ClientOptions& options) {
  const auto address = make_address(path.native());
  if (!address) return std::unexpected(Error::daemon_not_running());
  base::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(Error::daemon_not_running());
  int rc = 0;
  do {
    rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address->addr), address->length);
  } while (rc != 0 && errno == EINTR);
  // A Unix socket connects at once or not at all (EAGAIN: the listener's backlog is full), but
  // EINPROGRESS is allowed for by waiting for writability as for any socket.
  if (rc != 0 && errno != EINPROGRESS) return std::unexpected(Error::daemon_not_running());
  PendingRequest request(std::move(socket), protocol::write_command(command) + "\n", options,
                         rc == 0 ? Stage::Writing : Stage::Connecting);
  if (request.stage_ == Stage::Writing && !peer_is_own_user(request.fd())) {
    return std::unexpected(Error::daemon_not_running());
  }
  return request;
}

PendingRequest::PendingRequest(base::UniqueFd socket, std::string request, const ClientOptions& options, Stage stage)
    : socket_(std::move(socket)),
      request_(std::move(request)),
      max_reply_bytes_(options.max_reply_bytes),
      deadline_(Clock::now() + options.timeout),
      stage_(stage) {}

short PendingRequest::events() const { return stage_ == Stage::Reading ? POLLIN : POLLOUT; }

Step PendingRequest::advance() {
  Step step;
  if (stage_ == Stage::Connecting) step = finish_connect();
  if (!step && stage_ == Stage::Writing) step = write_some();
  if (!step && stage_ == Stage::Reading) step = read_some();
  if (!step && Clock::now() >= deadline_) {
    switch (stage_) {
      case Stage::Connecting: step = failed(timed_out("to accept the connection")); break;
      case Stage::Writing: step = failed(timed_out("to take the request")); break;
      case Stage::Reading: step = failed(timed_out("to reply")); break;
    }
  }
  // An ended exchange lets go of the daemon at once, whatever became of it.
  if (step) socket_.reset();
  return step;
}

Step PendingRequest::finish_connect() {
  pollfd p{fd(), POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) return std::nullopt;
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
    return failed(Error::daemon_not_running());
  }
  // Nothing is written to a listener that is not our own user's (see `send_command`).
  if (!peer_is_own_user(fd())) return failed(Error::daemon_not_running());
  stage_ = Stage::Writing;
  return std::nullopt;
}

Step PendingRequest::write_some() {
  while (!request_.empty()) {
    // MSG_NOSIGNAL: a closed peer is EPIPE, never a SIGPIPE for the process.
    const ssize_t n = ::send(fd(), request_.data(), request_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      request_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return failed(Error::io(ForeignError::write_zero()));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return failed(Error::io(ForeignError::os(errno)));
  }
  request_.shrink_to_fit();
  stage_ = Stage::Reading;
  return std::nullopt;
}

Step PendingRequest::read_some() {
  std::array<char, kReadChunk> buffer;
  for (;;) {
    const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return failed(Error::io(ForeignError::os(errno)));
    }
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    const auto newline = chunk.find('\n');
    const auto take = newline == std::string_view::npos ? chunk.size() : newline + 1;
    if (reply_.size() + take > max_reply_bytes_) {
      const auto what = fmt::format("reply line longer than {} bytes", max_reply_bytes_);
      return failed(Error::io(ForeignError::invalid_data(what)));
    }
    reply_.append(chunk.substr(0, take));
    // The line ends at its line feed or at the end of the stream, as for `send_command`.
    if (n == 0 || newline != std::string_view::npos) break;
  }
  if (!base::utf8::is_valid(reply_)) {
    return failed(Error::io(ForeignError::invalid_data("stream did not contain valid UTF-8")));
  }
  return std::expected<std::string, Error>(std::string(trim(reply_)));
}

}  // namespace mirrel::ipc::client
