// The daemon's listening socket and the file it is bound to.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "base/unique_fd.hpp"
#include "mirrel/error.hpp"

namespace mirrel::daemon {

/// The socket file this process bound. Removed at destruction only while the path still names
/// that same file (device and inode), so a file another process put there since is left alone.
class SocketFile {
 public:
  SocketFile() = default;
  SocketFile(std::filesystem::path path, dev_t device, ino_t inode) noexcept
      : path_(std::move(path)), device_(device), inode_(inode) {}
  SocketFile(SocketFile&& other) noexcept;
  SocketFile& operator=(SocketFile&& other) noexcept;
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;
  ~SocketFile();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  void remove() noexcept;

  std::filesystem::path path_;  // empty when moved from
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

/// A non-blocking listening socket and its file; the file is declared first so the socket is
/// closed before the file is removed.
struct Listener {
  SocketFile file;
  base::UniqueFd fd;
};

/// Binds and listens at `path` with mode 0600, replacing a stale socket of ours (one nobody
/// accepts on). Refuses, naming the path, a relative path, a live daemon there, a file that is
/// not a socket, a symbolic link, a file of another user, and a path too long for a socket address
/// (over 107 bytes); for a relative path and another user's file the error says to set
/// XDG_RUNTIME_DIR or daemon.socket_path.
std::expected<Listener, Error> listen_at(const std::filesystem::path& path);

}  // namespace mirrel::daemon
