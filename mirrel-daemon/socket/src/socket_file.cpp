// Taking the socket path safely: never removing what is not a stale socket of ours.
#include "mirrel_daemon/socket/socket_file.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace mirrel::daemon {

SocketFile::SocketFile(SocketFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), device_(other.device_), inode_(other.inode_) {}

SocketFile& SocketFile::operator=(SocketFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

SocketFile::~SocketFile() { remove(); }

void SocketFile::remove() noexcept {
  if (path_.empty()) return;
  struct stat st {};
  // Another daemon may have replaced a file it took for stale; its socket is not ours to remove.
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(path_.c_str());
  path_.clear();
}

namespace {

// sun_path is 108 bytes on Linux and a path socket's name needs its terminating NUL.
constexpr std::size_t kMaxPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// What a user does about a path that is not theirs to use.
constexpr std::string_view kChooseAnotherPath =
    "set XDG_RUNTIME_DIR, or daemon.socket_path in the configuration, to a folder of your own";

Error failed(std::string_view what, const std::filesystem::path& path, int error) {
  return Error::other(fmt::format("cannot {} {}: {}", what, path.native(), std::strerror(error)));
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

enum class Probe { Live, Stale };

// Connects to an existing socket file: a listener answers (or has a full backlog, EAGAIN) when a
// daemon is running; ECONNREFUSED means the file outlived its daemon.
std::expected<Probe, Error> probe(const std::filesystem::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(failed("create a socket for", path, errno));
  const sockaddr_un addr = address_of(path);
  int rc = 0;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EAGAIN || errno == EINPROGRESS) return Probe::Live;
  if (errno == ECONNREFUSED) return Probe::Stale;
  return std::unexpected(failed("connect to", path, errno));
}

// Clears the way for bind: nothing there, or a stale socket of ours that is removed.
std::optional<Error> clear_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return failed("inspect", path, errno);
  }
  // In a shared folder such as /tmp another user may have taken the path first, with a socket
  // or a symbolic link to one: our clients would talk to them.
  if (st.st_uid != ::geteuid()) {
    return Error::other(fmt::format("{} is {} of another user (uid {}); {}", path.native(),
                                    S_ISSOCK(st.st_mode) ? "a socket" : "a file", st.st_uid, kChooseAnotherPath));
  }
  if (S_ISLNK(st.st_mode)) {
    return Error::other(fmt::format("{} is a symbolic link; {}", path.native(), kChooseAnotherPath));
  }
  if (!S_ISSOCK(st.st_mode)) return Error::other(fmt::format("{} exists and is not a socket", path.native()));
  auto state = probe(path);
  if (!state) return state.error();
  if (*state == Probe::Live) return Error::other("another daemon is running at " + path.native());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed("remove the stale socket", path, errno);
  return std::nullopt;
}

}  // namespace

std::expected<Listener, Error> listen_at(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (bytes.empty()) return std::unexpected(Error::other("the socket path is empty"));
  // A relative path (what an empty XDG_RUNTIME_DIR gives) names a different socket in each
  // folder a daemon or a client starts in.
  if (!path.is_absolute()) {
    return std::unexpected(Error::other(fmt::format(
        "the socket path {} is relative, so clients started in another folder would not find the daemon; set "
        "XDG_RUNTIME_DIR, or daemon.socket_path in the configuration, to an absolute path",
        bytes)));
  }
  if (bytes.size() > kMaxPathBytes) {
    return std::unexpected(Error::other(fmt::format(
        "socket path is {} bytes, longer than the {} a socket address holds: {}", bytes.size(), kMaxPathBytes, bytes)));
  }
  if (bytes.find('\0') != std::string::npos)
    return std::unexpected(Error::other("the socket path contains a NUL byte"));
  if (auto error = clear_path(path)) return std::unexpected(std::move(*error));

  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(failed("create a socket for", path, errno));
  const sockaddr_un addr = address_of(path);
  // bind creates the file with the umask applied: 0177 leaves 0600, so the socket is never
  // reachable by others, not even between bind and the chmod that follows.
  const mode_t previous_mask = ::umask(0177);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_error = errno;
  ::umask(previous_mask);
  if (bound != 0) {
    // Another daemon took the path between our check and our bind.
    if (bind_error == EADDRINUSE) return std::unexpected(Error::other("another daemon is running at " + bytes));
    return std::unexpected(failed("bind", path, bind_error));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(failed("inspect", path, errno));
  Listener listener{SocketFile(path, st.st_dev, st.st_ino), std::move(fd)};
  if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(failed("set the mode of", path, errno));
  if (::listen(listener.fd.get(), SOMAXCONN) != 0) return std::unexpected(failed("listen at", path, errno));
  return listener;
}

}  // namespace mirrel::daemon
