// How the built picker process ends: a whole session leaves nothing behind (in the sanitizer
// build the picker itself runs under ASan and LeakSanitizer), and losing the X server ends it
// with the connection error.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "picker_fixture.hpp"

namespace e2e {
namespace {

namespace keycode = x_driver::keycode;

// A display that forwards one client to a real X server but hides BIG-REQUESTS from it: the
// client's QueryExtension for that name is rewritten to an unknown name of the same length, so
// the server answers "not present" and the client keeps the core 256 KiB request limit.
// Xvfb cannot do this itself (its -extension option refuses to turn BIG-REQUESTS off).
class NoBigRequestsDisplay {
 public:
  explicit NoBigRequestsDisplay(const std::string& real_display) : real_(real_display.substr(1)) {
    // Claim a free display number the way X servers do: an exclusive lock file holding our pid,
    // then the abstract socket that libxcb tries first.
    for (int n = 600; n < 700 && listen_fd_ < 0; ++n) {
      const std::string lock = fmt::format("/tmp/.X{}-lock", n);
      const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (fd < 0) continue;
      const std::string pid = fmt::format("{:>10}\n", ::getpid());
      [[maybe_unused]] auto written = ::write(fd, pid.data(), pid.size());
      ::close(fd);
      const int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const auto addr = abstract_address(n);
      if (::bind(l, reinterpret_cast<const sockaddr*>(&addr.first), addr.second) == 0 && ::listen(l, 4) == 0) {
        listen_fd_ = l;
        lock_ = lock;
        display_ = fmt::format(":{}", n);
      } else {
        ::close(l);
        ::unlink(lock.c_str());
      }
    }
    if (listen_fd_ >= 0 && ::pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { serve(); });
  }
  NoBigRequestsDisplay(const NoBigRequestsDisplay&) = delete;
  NoBigRequestsDisplay& operator=(const NoBigRequestsDisplay&) = delete;
  ~NoBigRequestsDisplay() {
    if (thread_.joinable()) {
      const char stop = 1;
      [[maybe_unused]] auto written = ::write(stop_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {listen_fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (!lock_.empty()) ::unlink(lock_.c_str());
  }

  bool ok() const { return thread_.joinable(); }
  const std::string& display() const { return display_; }

 private:
  static std::pair<sockaddr_un, socklen_t> abstract_address(const std::string& number) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + number;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
  }
  static std::pair<sockaddr_un, socklen_t> abstract_address(int number) {
    return abstract_address(std::to_string(number));
  }

  // Waits for `fd` or the stop pipe; false when stopping.
  bool wait(int fd) const {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}}};
    while (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno != EINTR) return false;
    }
    return fds[1].revents == 0;
  }

  void serve() {
    if (!wait(listen_fd_)) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto addr = abstract_address(real_);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&addr.first), addr.second) == 0) pump(client, server);
    ::close(server);
    ::close(client);
  }

  void pump(int client, int server) const {
    static constexpr std::string_view hidden = "BIG-REQUESTS", shown = "BIG-REQUESTX";
    std::string pending;  // client bytes held back in case the name is split between reads
    std::array<char, 65536> buffer;
    for (;;) {
      std::array<pollfd, 3> fds{{{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents != 0) return;
      if (fds[1].revents != 0) {
        const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
        if (n <= 0 || !send_all(client, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return;
      }
      if (fds[0].revents != 0) {
        const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        for (auto at = pending.find(hidden); at != std::string::npos; at = pending.find(hidden, at)) {
          pending.replace(at, hidden.size(), shown);
        }
        const std::size_t keep = std::min(pending.size(), hidden.size() - 1);
        if (!send_all(server, std::string_view(pending).substr(0, pending.size() - keep))) return;
        pending.erase(0, pending.size() - keep);
        // A request shorter than the name must not wait for more bytes that may never come.
        if (!pending.empty() && std::string_view(hidden).substr(0, pending.size()) != pending) {
          if (!send_all(server, pending)) return;
          pending.clear();
        }
      }
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::string real_;
  std::string display_;
  std::string lock_;
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Text that a sanitizer or the C++ runtime writes to standard error when something goes wrong.
bool has_runtime_report(const std::string& err) {
  for (const char* marker : {"Sanitizer", "runtime error:", "terminate called", "GLib-", "Pango-", "WARNING **"}) {
    if (err.find(marker) != std::string::npos) return true;
  }
  return false;
}

class ProcessEnd : public PickerTest {};

TEST_F(ProcessEnd, ASessionOfTypingDeletingAndChoosingEndsCleanly) {
  start_x();
  start_daemon(numbered_entries(12));
  start_picker();
  wait_for_popup();
  x().type("entry 1");  // entry 1, entry 10, entry 11
  x().tap(keycode::del);
  x().tap(keycode::down);
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_TRUE(result.exited) << "ended by signal " << result.status << "\n" << result.err;
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(has_runtime_report(result.err)) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(requests(),
            (std::vector<std::string>{R"({"command":"history","limit":100})", R"({"command":"delete","id":1001})",
                                      R"({"command":"history","limit":100})", R"({"command":"select","id":1011})"}));
}

TEST_F(ProcessEnd, LosingTheXServerEndsWithTheConnectionError) {
  start_x();
  start_daemon(numbered_entries(3));
  start_picker();
  wait_for_popup();
  // Our own client goes first, then the server the picker is drawing on.
  client_.reset();
  x_.reset();
  const ExitResult result = wait_for_exit();
  EXPECT_TRUE(result.exited) << "ended by signal " << result.status << "\n" << result.err;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: X11 connection error: socket, pipe or other stream error\n\nCaused by:\n"
            "    socket, pipe or other stream error\n");
  // Nothing was chosen, so nothing but the start-up request reached the daemon.
  EXPECT_EQ(requests(), std::vector<std::string>{R"({"command":"history","limit":100})"});
}

TEST_F(ProcessEnd, AFirstFrameTheServerCannotTakeEndsWithTheReport) {
  start_x();
  NoBigRequestsDisplay hidden(display());
  ASSERT_TRUE(hidden.ok()) << "no free display number for the proxy";
  start_daemon(numbered_entries(3));
  start_picker({{"DISPLAY", hidden.display()}});
  const ExitResult result = wait_for_exit();
  EXPECT_TRUE(result.exited) << "ended by signal " << result.status << "\n" << result.err;
  EXPECT_EQ(result.status, 1);
  // libxcb's own connection error, reported as it is: no window-layer prefix, no cause.
  EXPECT_EQ(result.err, "Error: request length exceeds the server's maximum\n");
}

}  // namespace
}  // namespace e2e
