// The hostile listener: a forked child that drops to another user before it binds.
#include "test_support/foreign_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace test_support {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The child's life: listen as the other user, answer and count until the control pipe closes.
[[noreturn]] void serve(const std::filesystem::path& path, const std::string& reply, int control, int result,
                        int ready) {
  if (::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
    ::_exit(3);
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ::umask(0);  // as careless as an attacker wants it: anyone may connect
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 16) != 0) {
    ::_exit(4);
  }
  const char ok = 1;
  if (::write(ready, &ok, 1) != 1) ::_exit(5);
  ::close(ready);
  std::size_t received = 0;
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ::_exit(6);
    }
    if (fds[1].revents != 0) break;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The forged answer goes out first, as a taker of the path would send it.
    (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Then whatever the client writes is counted until it hangs up (2 s at most).
    char buffer[4096];
    for (;;) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received += static_cast<std::size_t>(n);
    }
    ::close(client);
  }
  ::unlink(path.c_str());
  if (::write(result, &received, sizeof received) != sizeof received) ::_exit(7);
  ::_exit(0);
}

}  // namespace

std::optional<ForeignListener> ForeignListener::start(const std::filesystem::path& path, std::string reply) {
  if (::geteuid() != 0) return std::nullopt;
  int control[2];
  int result[2];
  int ready[2];
  if (::pipe2(control, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(result, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
    ::close(control[0]);
    ::close(control[1]);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(control[1]);
    ::close(result[0]);
    ::close(ready[0]);
    serve(path, reply, control[0], result[1], ready[1]);
  }
  ::close(control[0]);
  ::close(result[1]);
  ::close(ready[1]);
  ForeignListener listener(pid, control[1], result[0]);
  char ok = 0;
  const bool listening = pid > 0 && ::read(ready[0], &ok, 1) == 1;
  ::close(ready[0]);
  if (!listening) {
    listener.stop();
    return std::nullopt;
  }
  return listener;
}

ForeignListener::ForeignListener(ForeignListener&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      control_(std::exchange(other.control_, -1)),
      result_(std::exchange(other.result_, -1)) {}

ForeignListener::~ForeignListener() { stop(); }

std::optional<std::size_t> ForeignListener::stop() {
  close_fd(control_);
  std::optional<std::size_t> count;
  std::size_t received = 0;
  if (result_ >= 0 && ::read(result_, &received, sizeof received) == sizeof received) count = received;
  close_fd(result_);
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) count.reset();
    pid_ = -1;
  }
  return count;
}

std::filesystem::path make_shared_tmp(const std::filesystem::path& parent) {
  namespace fs = std::filesystem;
  const auto shared = parent / "tmp";
  fs::create_directory(shared);
  fs::permissions(parent, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  return shared;
}

}  // namespace test_support
