// The socket's buffer budget after a reload that raises the size limits: clients sending long
// request lines must still leave room for the short requests of everyone else.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "real_daemon.hpp"

namespace mirrel::daemon::testing {
namespace {

using namespace std::chrono_literals;
namespace proto = ipc::protocol;

// A connection writing one long request line, never ending it, from the test's own thread.
class LongLineClient {
 public:
  LongLineClient(const std::filesystem::path& path, std::size_t bytes)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
        unsent_("{\"command\":\"copy\",\"text\":\"" + std::string(bytes, 'a')) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }
  // Sends what the socket takes now; the number of bytes sent.
  std::size_t pump() {
    std::size_t total = 0;
    while (sent_ < unsent_.size()) {
      const ssize_t n = ::send(fd_.get(), unsent_.data() + sent_, unsent_.size() - sent_, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent_ += static_cast<std::size_t>(n);
      total += static_cast<std::size_t>(n);
    }
    return total;
  }
  // True while the daemon keeps the connection: nothing to read yet, and no end.
  bool open() const {
    char byte = 0;
    const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

 private:
  base::UniqueFd fd_;
  bool connected_ = false;
  std::string unsent_;
  std::size_t sent_ = 0;
};

class ReloadBudget : public RealDaemonTest {};

TEST_F(ReloadBudget, LongRequestsAfterAReloadLeaveRoomForAShortOne) {
  write_config("[behavior]\nmax_length = 1000\nmax_image_size = 1000\n");
  ASSERT_TRUE(start_daemon());
  // Requests of some 665 KB from now on, a hundred times the limit the daemon started with.
  write_config("[behavior]\nmax_length = 100000\nmax_image_size = 1000\n");
  auto reloaded = request(proto::Reload{});
  ASSERT_TRUE(reloaded && reloaded->success) << (reloaded ? reloaded->error.value_or("") : reloaded.error().message());

  std::vector<std::unique_ptr<LongLineClient>> senders;
  for (int i = 0; i < 4; ++i) {
    senders.push_back(std::make_unique<LongLineClient>(socket_path(), 580'000));
    ASSERT_TRUE(senders.back()->connected());
  }
  // Until the daemon takes no more of them: it holds all it will hold of their lines.
  for (int quiet = 0; quiet < 10;) {
    std::size_t moved = 0;
    for (auto& sender : senders) moved += sender->pump();
    quiet = moved == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(20ms);
  }

  const auto history = request(proto::History{0});
  ASSERT_TRUE(history.has_value()) << history.error().message();
  EXPECT_TRUE(history->success) << history->error.value_or("");
  // Answered from the reserve, not once the long lines were dropped at their timeout.
  for (const auto& sender : senders) EXPECT_TRUE(sender->open()) << "the short request waited for the long ones to go";
}

}  // namespace
}  // namespace mirrel::daemon::testing
