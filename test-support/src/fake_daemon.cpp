// The scripted fake daemon's listening thread and connection helpers.
#include "test_support/fake_daemon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {

bool DaemonConnection::wait_readable() {
  for (;;) {
    std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[1].revents != 0) return false;
    return true;
  }
}

std::string DaemonConnection::read_request() {
  std::string request;
  std::size_t reads = 0;
  while (wait_readable()) {
    // Peek first so nothing after the line feed is consumed.
    std::array<char, 4096> buffer;
    const ssize_t peeked = ::recv(fd_, buffer.data(), buffer.size(), MSG_PEEK);
    if (peeked <= 0) break;
    const std::string_view view(buffer.data(), static_cast<std::size_t>(peeked));
    const auto newline = view.find('\n');
    const std::size_t take = newline == std::string_view::npos ? view.size() : newline + 1;
    const ssize_t n = ::recv(fd_, buffer.data(), take, 0);
    if (n <= 0) break;
    ++reads;
    request.append(buffer.data(), static_cast<std::size_t>(n));
    if (newline != std::string_view::npos) break;
  }
  daemon_.record(request, reads);
  return request;
}

void DaemonConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void DaemonConnection::wait_for_client_close() {
  std::array<char, 4096> buffer;
  while (wait_readable()) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

FakeDaemon::FakeDaemon(std::vector<Script> scripts) : path_(dir_.path() / "daemon.sock") {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path_.native();
  if (p.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
  }
  thread_ = std::thread([this, s = std::move(scripts)]() mutable { serve(std::move(s)); });
}

FakeDaemon::~FakeDaemon() {
  if (thread_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] auto ignored = ::write(stop_pipe_[1], &stop, 1);
    thread_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void FakeDaemon::serve(std::vector<Script> scripts) {
  for (auto& script : scripts) {
    std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    int n = 0;
    do {
      n = ::poll(fds.data(), fds.size(), -1);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || fds[1].revents != 0) break;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    DaemonConnection connection(fd, stop_pipe_[0], *this);
    script(connection);
    ::close(fd);
  }
  // Nothing is left to serve: later connects are refused instead of waiting forever.
  std::lock_guard lock(mutex_);
  ::close(listen_fd_);
  listen_fd_ = -1;
}

void FakeDaemon::record(std::string request, std::size_t reads) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  read_calls_.push_back(reads);
}

std::vector<std::string> FakeDaemon::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::size_t> FakeDaemon::read_calls() const {
  std::lock_guard lock(mutex_);
  return read_calls_;
}

void FakeDaemon::join() {
  if (thread_.joinable()) thread_.join();
}

FakeDaemon::Script FakeDaemon::reply(std::string bytes) {
  return [bytes = std::move(bytes)](DaemonConnection& c) {
    c.read_request();
    c.write(bytes);
  };
}

FakeDaemon::Script FakeDaemon::close_at_once() {
  return [](DaemonConnection&) {};
}

FakeDaemon::Script FakeDaemon::read_then_close() {
  return [](DaemonConnection& c) { c.read_request(); };
}

FakeDaemon::Script FakeDaemon::never_answer() {
  return [](DaemonConnection& c) {
    c.read_request();
    c.wait_for_client_close();
  };
}

}  // namespace test_support
