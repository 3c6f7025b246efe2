// One request to the daemon driven by its caller's own poll loop, so that waiting for the daemon
// never holds that loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"
#include "mirrel/error.hpp"
#include "mirrel/ipc/client.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::ipc::client {

/// The exchange of `send_command` (same checks, same errors) in steps that never block: the
/// caller waits for `events()` on `fd()` and calls `advance()`. One deadline, `options.timeout`
/// from the start, bounds the whole exchange. Owns its socket; dropping it abandons the request.
class PendingRequest {
 public:
  /// Connects to `path` without waiting. `DaemonNotRunning` at once for any address or connect
  /// failure it can see now.
  static std::expected<PendingRequest, Error> start(const std::filesystem::path& path, const protocol::Command& command,
                                                    const ClientOptions& options = {});

  /// The socket to wait on.
  int fd() const { return socket_.get(); }
  /// What to wait for on it: POLLOUT until the request is written, then POLLIN.
  short events() const;
  /// When `advance` gives up.
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  /// Does what can be done without blocking. Nothing while the exchange goes on; once it has
  /// ended, the reply line (UTF-8, trimmed, not yet parsed) or why it failed: `DaemonNotRunning`
  /// (connect failed, another user's listener), `Io` (write, read, size, UTF-8, the deadline).
  /// The socket is closed as it ends; after that, it must not be called again.
  std::optional<std::expected<std::string, Error>> advance();

 private:
  enum class Stage { Connecting, Writing, Reading };
  PendingRequest(base::UniqueFd socket, std::string request, const ClientOptions& options, Stage stage);

  std::optional<std::expected<std::string, Error>> finish_connect();
  std::optional<std::expected<std::string, Error>> write_some();
  std::optional<std::expected<std::string, Error>> read_some();

  base::UniqueFd socket_;
  std::string request_;  // what is still to be written, line feed included
  std::string reply_;
  std::size_t max_reply_bytes_;
  std::chrono::steady_clock::time_point deadline_;
  Stage stage_;
};

}  // namespace mirrel::ipc::client
