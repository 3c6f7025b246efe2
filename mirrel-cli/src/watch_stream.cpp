// A blocking line reader over the daemon's socket: bounded while waiting for the reply, then
// waiting as long as the daemon keeps the stream open.
#include "mirrel_cli/watch_stream.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "mirrel/ipc/client.hpp"
#include "base/unique_fd.hpp"

namespace mirrel::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

Error timed_out() { return Error::io(ForeignError::timed_out("timed out waiting for the daemon to reply")); }

// Waits for `events`; without a deadline for as long as it takes. False on timeout; errors in
// `error`.
bool wait_for(int fd, short events, std::optional<SteadyClock::time_point> deadline, int& error) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      error = errno;
      return true;
    }
  }
}

std::optional<Error> connect_to(int fd, const std::filesystem::path& path, SteadyClock::time_point deadline) {
  const std::string& bytes = path.native();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (bytes.empty() || bytes.size() >= sizeof addr.sun_path) return Error::daemon_not_running();
  std::memcpy(addr.sun_path, bytes.c_str(), bytes.size() + 1);
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return std::nullopt;
  if (errno != EAGAIN && errno != EINPROGRESS) return Error::daemon_not_running();
  // A full backlog: a unix socket connect does not complete later, so try again once it drains.
  int error = 0;
  while (SteadyClock::now() < deadline) {
    if (!wait_for(fd, POLLOUT, deadline, error)) break;
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc == 0 || errno == EISCONN) return std::nullopt;
    if (errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY) return Error::daemon_not_running();
  }
  return timed_out();
}

}  // namespace

std::expected<void, Error> stream_lines(const std::filesystem::path& path, std::string_view request,
                                        const StreamOptions& options,
                                        const std::function<bool(std::string_view line)>& on_line) {
  const auto deadline = SteadyClock::now() + options.first_line_timeout;
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(Error::daemon_not_running());
  if (auto error = connect_to(fd.get(), path, deadline)) return std::unexpected(std::move(*error));
  // Another user's listener is no daemon of ours: nothing is written to it, nothing read from it.
  if (!ipc::client::peer_is_own_user(fd.get())) return std::unexpected(Error::daemon_not_running());

  std::string out = std::string(request) + '\n';
  std::string_view pending = out;
  int error = 0;
  while (!pending.empty()) {
    // MSG_NOSIGNAL: a daemon that closed early is EPIPE, not a SIGPIPE ending the command.
    const ssize_t n = ::send(fd.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      pending.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd.get(), POLLOUT, deadline, error)) return std::unexpected(timed_out());
      if (error != 0) return std::unexpected(Error::io(ForeignError::os(error)));
    } else {
      return std::unexpected(Error::io(n < 0 ? ForeignError::os(errno) : ForeignError::write_zero()));
    }
  }

  std::string line;
  std::array<char, 8192> buffer;
  bool first = true;
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n == 0) {
      // The daemon closed the stream: a normal end, after a last line it may not have ended.
      if (!line.empty()) on_line(line);
      return {};
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(Error::io(ForeignError::os(errno)));
      if (!wait_for(fd.get(), POLLIN, first ? std::optional(deadline) : std::nullopt, error)) {
        return std::unexpected(timed_out());
      }
      if (error != 0) return std::unexpected(Error::io(ForeignError::os(error)));
      continue;
    }
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      const std::size_t take = newline == std::string_view::npos ? chunk.size() : newline;
      if (line.size() + take > options.max_line_bytes) {
        return std::unexpected(Error::io(ForeignError::invalid_data(
            fmt::format("line from the daemon longer than {} bytes", options.max_line_bytes))));
      }
      line.append(chunk.substr(0, take));
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      first = false;
      if (!on_line(line)) return {};
      line.clear();
    }
  }
}

}  // namespace mirrel::cli
