// One request to the daemon over its Unix-domain socket and its one-line reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>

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

/// Whether the process that listens at the other end of the connected Unix socket `fd` runs as
/// this process's effective user (SO_PEERCRED); false when that cannot be told.
bool peer_is_own_user(int fd);

/// Connects to `path` (a leading NUL byte names an abstract socket), checks that the listener is
/// this user's (`peer_is_own_user`) before writing anything, writes the command's JSON text and a
/// line feed, reads one reply line and parses it. Blocks until done; the socket is closed on every
/// path. Errors: `DaemonNotRunning` for any address or connect failure or another user's
/// listener, `Io` for
/// write, read, UTF-8, size and timeout failures, `Json` for a reply that is not a `Response`.
std::expected<protocol::Response, Error> send_command(const std::filesystem::path& path,
                                                     const protocol::Command& command,
                                                     const ClientOptions& options = {});

/// The same exchange for callers that want it to block the calling thread until it has finished.
std::expected<protocol::Response, Error> send_command_blocking(const std::filesystem::path& path,
                                                              const protocol::Command& command,
                                                              const ClientOptions& options = {});

/// Sends `history` with `limit` and reads the reply with `protocol::read_history_reply`, so its
/// entries come from the reply text itself. Blocks like `send_command` and fails the same ways;
/// entries that cannot be read are no error here but the reply's `entries` error.
std::expected<protocol::HistoryReply, Error> send_history_blocking(const std::filesystem::path& path,
                                                                  std::uint64_t limit,
                                                                  const ClientOptions& options = {});

}  // namespace mirrel::ipc::client
