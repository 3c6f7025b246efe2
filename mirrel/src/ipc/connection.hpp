// The socket side of talking to the daemon: a checked connection, the request line, reply lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::ipc::client::detail {

using Clock = std::chrono::steady_clock;

/// A non-blocking socket connected to the daemon at `path` (a leading NUL byte names an abstract
/// socket) whose listener runs as this user. A listener with a full backlog is waited for until
/// `deadline`. Errors: `DaemonNotRunning` for a bad address, a failed connect or another user's
/// listener; `Io` (timed out) when the backlog is still full at `deadline`.
std::expected<base::UniqueFd, Error> connect_to_daemon(const std::filesystem::path& path, Clock::time_point deadline);

/// Writes the command's JSON text, then its line feed, whole, by `deadline`. Errors: `Io`.
std::optional<Error> send_request(int fd, const protocol::Command& command, Clock::time_point deadline);

/// The lines the daemon writes on one connection, read as they come; bytes read past a line wait
/// for the next call.
class LineReader {
 public:
  /// Reads from `fd`, which the caller owns and keeps open; lines may hold at most `max_bytes`,
  /// line feed included; `what` names them in the error for a longer one ("reply line").
  LineReader(int fd, std::size_t max_bytes, std::string_view what) : fd_(fd), max_bytes_(max_bytes), what_(what) {}

  /// The next line without its line feed; a last line the daemon did not end comes as it is;
  /// nothing once the daemon has closed and every line was handed out. Waits until `deadline`,
  /// or as long as it takes without one. Errors: `Io` for a failed read, a line over the
  /// limit, or the deadline passed ("timed out waiting for the daemon to reply").
  std::expected<std::optional<std::string>, Error> next(std::optional<Clock::time_point> deadline);

 private:
  int fd_;
  std::size_t max_bytes_;
  std::string_view what_;
  std::string pending_;      // read, not yet handed out
  std::size_t scanned_ = 0;  // the first bytes of `pending_`, known to hold no line feed
  bool ended_ = false;       // the daemon closed its end
};

/// A reply line as a `Response`: checked as UTF-8 and read without the white space around it.
/// Errors: `Io` for bytes that are not UTF-8, `Json` for a line that is not a `Response`.
std::expected<protocol::Response, Error> read_reply(std::string_view line);

/// The reply line checked as UTF-8 and trimmed of Unicode white space, not yet parsed. Errors: `Io`.
std::expected<std::string_view, Error> reply_text(std::string_view line);

/// The reader's failure as the product's JSON error.
Error json_error(const protocol::ReadError& error);

}  // namespace mirrel::ipc::client::detail
