// 200 clients at once against the built daemon, half of them hostile: lines that never end,
// lines far over the cap, clients that hang up mid-reply and clients that never read; besides,
// subscribers that never read and enough silent connections to take every client slot. Every
// well-behaved client must be answered within the client library's deadline (the daemon's own
// 5 s), every hostile one must be closed, and the daemon's peak memory must stay far below what
// buffering the hostile lines would take. And hostile X clients: an owner-change flood, an owner
// dribbling its data and many large transfers at once.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <latch>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.hpp"
#include "panekit_x11/reply.hpp"
#include "real_daemon.hpp"
#include "scripted_owner.hpp"

namespace mirrel::daemon::testing {
namespace {

using namespace std::chrono_literals;
namespace proto = ipc::protocol;

// The daemon's request cap follows behavior.max_image_size (as base64) and max_length (as JSON
// escapes): with these it is max(349528, 98304) + 65536 bytes, about 405 KiB.
constexpr std::size_t kRequestCap = (262144 + 2) / 3 * 4 + 64 * 1024;
constexpr int kEntries = 400;
constexpr const char* kConfig =
    "[history]\nmax_entries = 400\n"
    "[behavior]\nwatch_primary = false\nmax_length = 16384\nmax_image_size = 262144\n";

// What each over-cap client tries to send: 25 of them could pin 2.5 GB if lines were buffered.
constexpr std::size_t kHostileLineBytes = 100 * 1000 * 1000;
// The peak resident size allowed, far above the daemon's needs.
constexpr std::size_t kMemoryCapKiB = 256 * 1024;

constexpr int kWellBehaved = 100;
constexpr int kHostilePerKind = 25;
// As many as the daemon has client slots.
constexpr int kSilent = 512;

enum class Hostility { NoLineFeed, OverCap, CloseMidReply, NeverRead, Silent, DeafSubscriber };

struct HostileClient {
  Hostility kind = Hostility::NoLineFeed;
  base::UniqueFd fd;
  std::string first;  // its request, or the start of one
  std::size_t first_sent = 0;
  std::size_t streamed = 0;  // OverCap: bytes of the endless line sent after `first`
  std::string received;
  bool gone = false;  // the daemon closed it (or, mid-reply, the client did)
};

base::UniqueFd connect_to(const std::filesystem::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// Sends what the socket takes now; false once the daemon has closed the connection.
bool send_some(HostileClient& client, std::string_view bytes, std::size_t& sent) {
  while (sent < bytes.size()) {
    const ssize_t n = ::send(client.fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return true;
}

// Reads what has arrived; false once the daemon has closed the connection.
bool read_some(HostileClient& client) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      client.received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
}

// Drives every hostile client on one thread until each is gone or `limit` passes. A silent client
// that the daemon closes connects again, up to `reconnects` times in all, so that the slots stay
// taken as long as the daemon lets them.
void misbehave(std::vector<HostileClient>& clients, const std::filesystem::path& socket, std::chrono::seconds limit,
               int reconnects) {
  const std::string endless(64 * 1024, 'x');
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> fds;
  std::vector<HostileClient*> polled;
  while (std::chrono::steady_clock::now() < end) {
    fds.clear();
    polled.clear();
    for (HostileClient& c : clients) {
      // A subscriber stays until it is dropped for falling behind, which needs more events.
      if (c.gone || c.kind == Hostility::DeafSubscriber) continue;
      const bool deaf = c.kind == Hostility::NeverRead || c.kind == Hostility::Silent;
      short events = deaf ? 0 : POLLIN;  // POLLHUP comes without asking
      if (c.first_sent < c.first.size() || (c.kind == Hostility::OverCap && c.streamed < kHostileLineBytes)) {
        events |= POLLOUT;
      }
      fds.push_back({c.fd.get(), events, 0});
      polled.push_back(&c);
    }
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      HostileClient& c = *polled[i];
      const short revents = fds[i].revents;
      if (c.kind == Hostility::NeverRead || c.kind == Hostility::Silent) {
        if ((revents & (POLLHUP | POLLERR)) == 0) continue;
        c.fd.reset();
        if (c.kind == Hostility::Silent && reconnects-- > 0) c.fd = connect_to(socket);
        c.gone = !c.fd;
        continue;
      }
      if ((revents & POLLIN) && !read_some(c)) c.gone = true;
      if (c.kind == Hostility::CloseMidReply && !c.received.empty()) {
        c.fd.reset();  // hangs up with most of its reply unread
        c.gone = true;
        continue;
      }
      if (!c.gone && (revents & POLLOUT) && !send_some(c, c.first, c.first_sent)) c.gone = true;
      if (!c.gone && (revents & POLLOUT) && c.first_sent == c.first.size() && c.kind == Hostility::OverCap) {
        while (c.streamed < kHostileLineBytes) {
          std::size_t sent = 0;
          const std::string_view piece(endless.data(), std::min(endless.size(), kHostileLineBytes - c.streamed));
          const bool open = send_some(c, piece, sent);
          c.streamed += sent;
          if (!open) c.gone = true;
          if (!open || sent < piece.size()) break;
        }
      }
      if (!c.gone && (revents & (POLLHUP | POLLERR))) c.gone = true;
    }
  }
}

std::size_t peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// AddressSanitizer keeps up to 256 MiB of freed memory aside to catch late uses, which would be
// counted as the daemon's own; a small quarantine leaves the figure to what the daemon holds.
test_support::EnvChanges small_quarantine() {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string inherited = sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "";
  return {{"ASAN_OPTIONS", inherited + "quarantine_size_mb=16"}};
}

class DaemonLoad : public RealDaemonTest {};

// xclip sends a large text by INCR without announcing its size. Recording it must not hold the
// text twice: neither while the chunks are gathered nor when they become the entry.
TEST_F(DaemonLoad, ALargeCopyCostsAboutItsOwnSizeOnce) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's redzones, shadow and quarantine add to the peak beyond the daemon's own";
#endif
  constexpr std::size_t kTextBytes = std::size_t{16} << 20;
  write_config("[behavior]\nwatch_primary = false\nmax_length = 33554432\n");
  ASSERT_TRUE(start_daemon(small_quarantine()));
  const std::filesystem::path file = dir() / "large.txt";
  {
    std::ofstream out(file, std::ios::binary);
    std::string text;
    for (int line = 0; text.size() < kTextBytes; ++line)
      text += "line " + std::to_string(line) + ": gr\xC3\xBC\xC3\x9F\n";
    text.resize(kTextBytes, 'x');
    out << text;
  }
  const std::size_t before = peak_resident_kib(daemon()->pid());
  test_support::ChildProcess xclip({"xclip", "-quiet", "-selection", "clipboard", "-i"}, env(), dir(), "xclip", file);
  bool recorded = false;
  for (int i = 0; i < 300 && !recorded; ++i) {
    std::this_thread::sleep_for(100ms);
    const auto reply = request(proto::History{1});
    recorded = reply && reply->success && reply->data && !reply->data->empty();
  }
  ASSERT_TRUE(recorded) << daemon_reports();
  const std::size_t growth = peak_resident_kib(daemon()->pid()) - before;
  std::cout << "daemon peak grew by " << growth / 1024 << " MiB recording a 16 MiB copy" << std::endl;
  EXPECT_LT(growth, kTextBytes / 1024 * 3 / 2);
  stop_daemon();
}

TEST_F(DaemonLoad, AHundredHostileClientsNeitherDelayTheOthersNorSwellTheDaemon) {
  write_config(kConfig);
  ASSERT_TRUE(start_daemon(small_quarantine()));
  // Subscribers that never read, there before the history is filled so that its events pile up.
  std::vector<HostileClient> deaf(kHostilePerKind);
  for (HostileClient& c : deaf) {
    c.kind = Hostility::DeafSubscriber;
    c.fd = connect_to(socket_path());
    c.first = R"({"command":"subscribe","events":[]})"
              "\n";
    ASSERT_TRUE(c.fd && send_some(c, c.first, c.first_sent));
  }
  // A full history whose previews are control characters, six bytes each as JSON escapes, so that
  // a whole-history reply (about 280 KB) is more than the socket buffers hold.
  for (int i = 0; i < kEntries; ++i) {
    const auto reply = request(proto::Copy{std::to_string(i) + std::string(120, '\x01')});
    ASSERT_TRUE(reply && reply->success) << "filling the history failed at " << i;
  }

  std::vector<HostileClient> hostile(4 * kHostilePerKind);
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    HostileClient& c = hostile[i];
    c.kind = static_cast<Hostility>(i % 4);
    c.fd = connect_to(socket_path());
    ASSERT_TRUE(c.fd) << "hostile client " << i << " could not connect";
    switch (c.kind) {
      case Hostility::NoLineFeed:
        // Half stop short, half just under the cap: the buffer budget must hold them all back.
        c.first = R"({"command":"search","query":")" + std::string(i % 8 == 0 ? kRequestCap - 64 : 10, 'q');
        break;
      case Hostility::OverCap: c.first = R"({"command":"copy","text":")"; break;
      case Hostility::CloseMidReply:
      case Hostility::NeverRead:
        c.first = R"({"command":"history","limit":0})"
                  "\n";
        break;
      case Hostility::Silent:
      case Hostility::DeafSubscriber: break;  // made below
    }
    ASSERT_TRUE(send_some(c, c.first, c.first_sent));
  }
  for (HostileClient& c : deaf) hostile.push_back(std::move(c));
  // Connections that send nothing, enough to fill every slot the others left.
  for (int i = 0; i < kSilent; ++i) {
    HostileClient& c = hostile.emplace_back();
    c.kind = Hostility::Silent;
    c.fd = connect_to(socket_path());
    ASSERT_TRUE(c.fd) << "silent client " << i << " could not connect";
  }

  std::thread driver([&] { misbehave(hostile, socket_path(), 20s, 4 * kSilent); });
  std::latch go(kWellBehaved);
  std::atomic<int> answered{0};
  std::vector<std::string> failures(kWellBehaved);
  std::vector<std::thread> clients;
  for (int i = 0; i < kWellBehaved; ++i) {
    clients.emplace_back([&, i] {
      go.arrive_and_wait();
      static const std::array<proto::Command, 4> commands{
          proto::Command(proto::History{100}), proto::Command(proto::Status{}), proto::Command(proto::Search{"99", 20}),
          proto::Command(proto::ListPinned{})};
      const proto::Command& command = commands[static_cast<std::size_t>(i) % commands.size()];
      // The client library's deadline is the daemon's own: 5 s for the whole exchange.
      const auto reply = request(command);
      if (!reply) {
        failures[static_cast<std::size_t>(i)] = reply.error().message();
      } else if (!reply->success) {
        failures[static_cast<std::size_t>(i)] = reply->error.value_or("failed");
      } else if (std::holds_alternative<proto::History>(command) && reply->data->size() != 100) {
        failures[static_cast<std::size_t>(i)] = "a short history";
      } else {
        ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  driver.join();

  EXPECT_EQ(answered.load(), kWellBehaved);
  for (int i = 0; i < kWellBehaved; ++i) {
    EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "well-behaved client " << i;
  }
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const HostileClient& c = hostile[i];
    if (c.kind == Hostility::DeafSubscriber) continue;
    EXPECT_TRUE(c.gone) << "hostile client " << i << " (kind " << static_cast<int>(c.kind) << ") was never closed";
    // An over-long line is refused once the budget lets it be read past the cap; while the long
    // lines that never end hold the budget, it may instead run into its timeout unanswered.
    if (c.kind == Hostility::OverCap && !c.received.empty()) {
      EXPECT_EQ(c.received, R"({"success":false,"data":null,"error":"request too long"})"
                            "\n")
          << i;
    }
    if (c.kind == Hostility::NoLineFeed) {
      EXPECT_EQ(c.received, "") << i;
    }
  }

  const std::size_t peak = peak_resident_kib(daemon()->pid());
  std::cout << "daemon peak resident size: " << peak / 1024 << " MiB" << std::endl;
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kMemoryCapKiB);
  const auto status = request(proto::Status{});
  EXPECT_TRUE(status && status->success);
  stop_daemon();
}

// A client changing the CLIPBOARD owner as fast as it can, between two windows that never answer.
class OwnerFlood {
 public:
  explicit OwnerFlood(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) throw std::runtime_error("the flood cannot connect to " + display);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    for (xcb_window_t& window : windows_) {
      window = xcb_generate_id(conn_);
      xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    auto atom = panekit_x11::wait_reply(conn_, xcb_intern_atom_reply, xcb_intern_atom(conn_, 0, 9, "CLIPBOARD"));
    if (!atom) throw std::runtime_error("the flood cannot intern CLIPBOARD");
    clipboard_ = (*atom)->atom;
  }
  ~OwnerFlood() {
    stop();
    xcb_disconnect(conn_);
  }
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int i = 0; i < 256; ++i)
          xcb_set_selection_owner(conn_, windows_[(changes_ + i) % 2], clipboard_, XCB_CURRENT_TIME);
        changes_ += 256;
        xcb_flush(conn_);
      }
      // The server has handled every change once this returns.
      panekit_x11::wait_reply(conn_, xcb_get_input_focus_reply, xcb_get_input_focus(conn_));
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t changes() const { return changes_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  std::array<xcb_window_t, 2> windows_{};
  xcb_atom_t clipboard_ = XCB_NONE;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> changes_{0};
  std::thread thread_;
};

// What the picker's start-up asks, asked every 50 ms until stopped: how many failed and the
// slowest answer.
class HistoryProbe {
 public:
  explicit HistoryProbe(std::filesystem::path socket) : socket_(std::move(socket)), thread_([this] { run(); }) {}
  ~HistoryProbe() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int asked = 0;
  std::vector<std::string> failures;
  std::chrono::milliseconds slowest{0};

 private:
  void run() {
    while (!stop_) {
      const auto begun = std::chrono::steady_clock::now();
      const auto reply = ipc::client::send_command_blocking(socket_, proto::History{100});
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
      ++asked;
      slowest = std::max(slowest, took);
      if (!reply) failures.push_back(reply.error().message());
      std::this_thread::sleep_for(50ms);
    }
  }
  std::filesystem::path socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool newest_is(const std::filesystem::path& socket, const std::string& preview) {
  const auto reply = ipc::client::send_command_blocking(socket, proto::History{1});
  if (!reply || !reply->success) return false;
  const auto entries = proto::read_history(*reply->data);
  return entries && !entries->empty() && entries->front().preview == preview;
}

std::size_t image_entries(const std::filesystem::path& socket) {
  const auto reply = ipc::client::send_command_blocking(socket, proto::History{0});
  if (!reply || !reply->success) return 0;
  const auto entries = proto::read_history(*reply->data);
  if (!entries) return 0;
  return static_cast<std::size_t>(
      std::count_if(entries->begin(), entries->end(), [](const auto& entry) { return entry.content_type == "image"; }));
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// With the image limit at 4 MiB, conversions in flight may hold 8 MiB together; 32 transfers of
// 3.5 MiB at once would take 112 MiB without that bound.
constexpr const char* kLargeConfig =
    "[behavior]\nwatch_primary = false\nmax_length = 1048576\nmax_image_size = 4194304\n";
constexpr std::size_t kLargeTransfers = 32;
constexpr std::size_t kLargeBytes = 3 * 1024 * 1024 + 512 * 1024;
#ifdef __SANITIZE_ADDRESS__
// The sanitized loop runs several times slower, so more of the flood waits in libxcb's queue, and
// each queued event carries redzones: 275 MiB measured there, against 15 MiB without.
constexpr std::size_t kHostileXMemoryCapKiB = 384 * 1024;
#else
constexpr std::size_t kHostileXMemoryCapKiB = 96 * 1024;
#endif

TEST_F(DaemonLoad, AnOwnerFloodADribblerAndLargeTransfersLeaveItAnsweringAndBounded) {
  write_config(kLargeConfig);
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string inherited = sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "";
  ASSERT_TRUE(start_daemon({{"ASAN_OPTIONS", inherited + "quarantine_size_mb=16"}}));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(request(proto::Copy{"entry " + std::to_string(i)}));
  HistoryProbe probe(socket_path());

  // A byte every half second never trips the stall limit.
  OwnerBehaviour dribbling;
  dribbling.incr_above = 4;
  dribbling.chunk_size = 1;
  dribbling.chunk_delay = 500ms;
  ScriptedOwner dribbler(display(), dribbling);
  dribbler.take("CLIPBOARD", {{"UTF8_STRING", std::string(1000, 'd')}});
  ASSERT_TRUE(wait_for([&] { return dribbler.chunks_sent() >= 1; }, 10s));

  // Large images, each asked for before the next owner comes, all arriving at once.
  OwnerBehaviour large;
  large.incr_above = 1024;
  large.chunk_size = 256 * 1024;
  large.chunk_delay = 300ms;
  ScriptedOwner images(display(), large);
  for (std::size_t i = 0; i < kLargeTransfers; ++i) {
    images.take("CLIPBOARD",
                {{"image/png", "\x89PNG\r\n\x1a\n" + std::string(kLargeBytes - 8, static_cast<char>('a' + i))}});
    ASSERT_TRUE(wait_for(
        [&] {
          const auto asked = images.requested_targets();
          return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), images.atom("image/png"))) == i + 1;
        },
        10s))
        << "transfer " << i;
  }

  // Only what fits the conversions' memory budget is read: two of them.
  EXPECT_TRUE(wait_for([&] { return image_entries(socket_path()) == 2; }, 15s));
  OwnerFlood flood(display());
  flood.start();
  std::this_thread::sleep_for(2s);
  flood.stop();

  // Recording goes on at once, past the dribbler still sending, and is kept when its program quits.
  ScriptedOwner last(display());
  last.take("CLIPBOARD", {{"UTF8_STRING", "after the flood"}});
  EXPECT_TRUE(wait_for([&] { return newest_is(socket_path(), "after the flood"); }, 10s));
  last.disconnect();
  EXPECT_TRUE(wait_for(
      [&] {
        const auto pasted = request(proto::Paste{});
        return pasted && pasted->success && *pasted->data == "after the flood";
      },
      5s));
  probe.stop();

  const std::size_t peak = peak_resident_kib(daemon()->pid());
  std::cout << "owner flood: " << flood.changes() << " owner changes; history asked " << probe.asked
            << " times, slowest answer " << probe.slowest.count() << " ms; daemon peak resident size " << peak / 1024
            << " MiB" << std::endl;
  EXPECT_EQ(probe.failures, std::vector<std::string>{});
  EXPECT_GT(probe.asked, 20);
  EXPECT_LT(dribbler.chunks_sent(), 1000u) << "the dribbler finished: the test did not overlap it";
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kHostileXMemoryCapKiB);
  stop_daemon();
}

}  // namespace
}  // namespace mirrel::daemon::testing
