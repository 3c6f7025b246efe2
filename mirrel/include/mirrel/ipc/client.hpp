// Talking to the daemon over its Unix-domain socket: one request and its one-line reply, or a
// subscription whose reply is followed by events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::ipc::client {

/// Bounds of one exchange; the defaults keep a hung daemon from holding the caller for long.
struct ClientOptions {
  /// Longest wait for the connection, for the whole request to be taken, and for the whole reply.
  std::chrono::milliseconds timeout{5000};
  /// Longest reply line accepted, line feed included.
  std::size_t max_reply_bytes = 64 * 1024 * 1024;
};

/// Connects to `path` (a leading NUL byte names an abstract socket), checks that the listener
/// runs as this process's effective user (SO_PEERCRED) before writing anything, writes the
/// command's JSON text and a line feed, reads one reply line and parses it. A listener whose
/// backlog is full is waited for within the timeout. Blocks until done; the socket is closed on
/// every path. Errors: `DaemonNotRunning` for any address or connect failure or another user's
/// listener, `Io` for write, read, UTF-8, size and timeout failures (a backlog still full at the
/// timeout included), `Json` for a reply that is not a `Response`.
std::expected<protocol::Response, Error> send_command(const std::filesystem::path& path,
                                                      const protocol::Command& command,
                                                      const ClientOptions& options = {});

/// The same exchange for callers that want it to block the calling thread until it has finished.
std::expected<protocol::Response, Error> send_command_blocking(const std::filesystem::path& path,
                                                               const protocol::Command& command,
                                                               const ClientOptions& options = {});

/// A reply as read, and the line it came in (without its line feed or surrounding white space).
struct ReplyLine {
  protocol::Response response;
  std::string line;
};

/// The exchange of `send_command`, keeping the reply line as the daemon wrote it, for callers that
/// pass it on (`--json`). Blocks and fails as `send_command` does.
std::expected<ReplyLine, Error> send_command_line(const std::filesystem::path& path, const protocol::Command& command,
                                                  const ClientOptions& options = {});

/// Sends `history` with `limit` and reads the reply with `protocol::read_history_reply`, so its
/// entries come from the reply text itself. Blocks like `send_command` and fails the same ways;
/// entries that cannot be read are no error here but the reply's `entries` error.
std::expected<protocol::HistoryReply, Error> send_history_blocking(const std::filesystem::path& path,
                                                                   std::uint64_t limit,
                                                                   const ClientOptions& options = {});

/// Bounds of a subscription.
struct SubscribeOptions {
  /// Longest wait for the connection, for the request to be taken and for the daemon's reply;
  /// events may take any time.
  std::chrono::milliseconds timeout{5000};
  /// Longest line accepted, the reply's and each event's, line feed included.
  std::size_t max_line_bytes = 1024 * 1024;
};

/// An open `subscribe` exchange: the daemon's reply has been read, and the connection then
/// carries one event per line until the daemon closes it. Move-only; closes the connection when
/// destroyed.
class Subscription {
 public:
  /// Connects as `send_command` does (with its checks and errors), sends `request` and reads
  /// the reply line. A refusal (`success` false) is a `reply()`, not an error. Blocks within
  /// `options.timeout`. A daemon that closes without replying is an `Io` error.
  static std::expected<Subscription, Error> open(const std::filesystem::path& path, const protocol::Subscribe& request,
                                                 const SubscribeOptions& options = {});

  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  ~Subscription();

  /// The daemon's answer to the request.
  const protocol::Response& reply() const;

  /// The next event line as it came, without its line feed; nothing once the daemon has closed
  /// the connection. Blocks without a time limit. Errors: `Io` for a failed read or a line over
  /// `max_line_bytes`.
  std::expected<std::optional<std::string>, Error> next_event();

 private:
  struct State;
  explicit Subscription(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mirrel::ipc::client
