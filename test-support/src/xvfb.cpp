// Starting and stopping a private Xvfb for the tests.
#include "test_support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace test_support {

std::expected<DisplayServer, std::string> start_display_server(std::vector<std::string> args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2: ") + std::strerror(errno));
  args.insert(args.begin() + 1, {"-displayfd", std::to_string(fds[1])});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Without this an aborted test run would leave the server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    fcntl(fds[1], F_SETFD, 0);  // the display fd must survive exec
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);

  // The server writes its display number and a line feed once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return std::unexpected(args[0] + " did not start");
  }
  return DisplayServer{pid, ":" + number};
}

std::expected<Xvfb, std::string> Xvfb::start(std::vector<std::string> extra_args) {
  std::vector<std::string> args = {"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto server = start_display_server(std::move(args));
  if (!server) return std::unexpected(server.error() + " (is the xvfb package installed?)");
  return Xvfb(server->pid, std::move(server->display));
}

Xvfb::Xvfb(Xvfb&& other) noexcept : pid_(other.pid_), display_(std::move(other.display_)) { other.pid_ = -1; }

Xvfb& Xvfb::operator=(Xvfb&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    display_ = std::move(other.display_);
    other.pid_ = -1;
  }
  return *this;
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() noexcept {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

const std::string& shared_display() {
  static std::optional<Xvfb> server;
  static std::string failure;
  if (!server && failure.empty()) {
    auto started = Xvfb::start();
    if (started) {
      server.emplace(std::move(*started));
    } else {
      failure = started.error();
    }
  }
  if (!server) {
    ADD_FAILURE() << "cannot start the test X server: " << failure;
    static const std::string none = ":none";
    return none;
  }
  return server->display();
}

}  // namespace test_support
