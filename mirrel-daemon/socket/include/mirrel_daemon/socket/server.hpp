// The daemon's Unix-domain socket: one request line per connection, its one reply line, and the
// event stream of subscribers, all non-blocking on the daemon's one poll loop.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/content/content.hpp"

namespace mirrel::daemon {

/// Where the server listens and the bounds it keeps every client within.
struct ServerOptions {
  /// The socket file, usually `Config::socket_path()`.
  std::filesystem::path path;
  /// Longest request line, line feed not counted.
  std::size_t max_request_bytes = 1024 * 1024;
  /// From connecting until the reply has been taken; subscribers are exempt once subscribed.
  std::chrono::milliseconds client_timeout{5000};
  /// Connections open at once. When all are taken, a new connection replaces the oldest one that
  /// has not yet sent a whole request, or is closed at once when there is none.
  std::size_t max_clients = 512;
  /// Subscribers at once; a further `subscribe` is refused, so they never take every slot.
  std::size_t max_subscribers = 256;
  /// All clients' incomplete request lines together; raised to `max_request_bytes` + 1 if lower.
  std::size_t max_buffered_bytes = 64 * 1024 * 1024;
  /// Event bytes queued for one subscriber before it is dropped as too slow.
  std::size_t max_subscriber_queue_bytes = 256 * 1024;
  /// Event bytes queued for all subscribers together; past it the one furthest behind is dropped.
  std::size_t max_queued_event_bytes = 16 * 1024 * 1024;
};

/// The bounds on request lines, which a reload may change.
struct ServerBudgets {
  /// Longest request line, line feed not counted.
  std::size_t max_request_bytes = 1024 * 1024;
  /// All clients' incomplete request lines together; raised to `max_request_bytes` + 1 if lower.
  /// What it holds beyond one longest line (a quarter of it at most) is kept for short requests.
  std::size_t max_buffered_bytes = 64 * 1024 * 1024;
};

/// Names one connection for the life of the server; never reused.
using ClientId = std::uint64_t;

/// What the server hands its user, given at creation. Both are called from `on_ready` and
/// `on_deadline` only, never from within `reply` or `publish`.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  /// Called once per connection with its request line (line feed excluded) read by
  /// `protocol::read_command`. May call `reply` at once or later; a reply for a client that has
  /// gone in the meantime is dropped.
  virtual void on_request(ClientId client, std::expected<ipc::protocol::Command, ipc::protocol::ReadError> command) = 0;
  /// Told of each client that closed, or ran out of time, while its request awaited a reply: the
  /// work done for that reply is no longer wanted.
  virtual void on_closed(ClientId /*client*/) {}
};

/// Owns the listening socket, the socket file and every client connection. Move-only; single
/// threaded: every member is called from the daemon's loop.
class Server {
 public:
  /// Binds and listens at `options.path`, created with mode 0600. Errors (each naming the path):
  /// another daemon answering there ("another daemon is running at PATH"); a path longer than
  /// 107 bytes; a file there that is not a socket or belongs to another user (left untouched);
  /// a failing system call. A stale socket of ours (nobody listening) is replaced.
  /// Without a `handler` (which must outlive the server), requests are read and left unanswered.
  static std::expected<Server, Error> create(ServerOptions options, RequestHandler* handler = nullptr);

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  /// Closes every connection and removes the socket file if it is still the one we created.
  ~Server();

  /// Queues the reply line (`write_response` and a line feed); the connection closes once the
  /// client has taken it. Unknown or already answered clients are ignored.
  void reply(ClientId client, const ipc::protocol::Response& response);
  /// Like `reply`, with the response already written as one compact JSON text (no line feed).
  void reply_text(ClientId client, std::string response_text);
  /// Like `reply`, but the connection then stays open and receives every published event of one
  /// of `kinds` (empty: all kinds) until the client closes it. With `max_subscribers` already
  /// subscribed, the client is answered "too many subscribers" instead.
  void reply_and_subscribe(ClientId client, const ipc::protocol::Response& response, std::vector<std::string> kinds);
  /// Queues `line` and a line feed for every subscriber of `kind`; a subscriber whose queue would
  /// pass `max_subscriber_queue_bytes` is dropped, and so are the ones furthest behind while all
  /// queues together pass `max_queued_event_bytes`.
  void publish(std::string_view kind, std::string_view line);

  /// The listening socket and the client sockets with the events each waits for now.
  std::vector<pollfd> poll_fds() const;
  /// Handles the entries of `ready` (as returned by `poll_fds`, with `revents` filled in);
  /// entries for descriptors that are not the server's are ignored. Calls `on_request` and
  /// `on_closed`.
  void on_ready(std::span<const pollfd> ready);
  /// The earliest client timeout or accept retry; nothing when no client is waiting.
  std::optional<Clock::time_point> next_deadline() const;
  /// Drops every client whose time is up at `now`; calls `on_closed`.
  void on_deadline(Clock::time_point now);

  /// Connections currently open, subscribers included.
  std::size_t client_count() const;
  /// True while a request waits for its reply or a reply is still being written.
  bool has_pending_replies() const;
  /// The bounds from now on (after a reload changed the limits), lines already begun included.
  void set_budgets(ServerBudgets budgets);
  /// The socket file.
  const std::filesystem::path& path() const;
  /// Requests read from now on go to `handler` (which must outlive the server).
  void set_handler(RequestHandler* handler);

 private:
  struct State;
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mirrel::daemon
