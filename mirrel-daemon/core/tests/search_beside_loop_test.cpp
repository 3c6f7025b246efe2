// `search` runs beside the daemon's loop: while a search is held (a test-only build of the daemon
// whose reader waits on a FIFO before each search), other clients are answered; the held search then gets its reply,
// the number of searches in flight is bounded, and a stop with one held ends cleanly.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "real_daemon.hpp"
#include "search_gate.hpp"

namespace mirrel::daemon::testing {
namespace {

using namespace std::chrono_literals;
namespace proto = ipc::protocol;

constexpr int kEntries = 5000;
constexpr int kNeedles = 7;  // entries holding the word searched for, one every kEntries / kNeedles

class SearchBesideLoop : public RealDaemonTest {
 protected:
  void SetUp() override {
    RealDaemonTest::SetUp();
    gate_ = dir() / "search-gate";
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0) << std::strerror(errno);
  }

  // A history of kEntries texts, made by the daemon's own store before it starts.
  void fill_history() {
    auto store = Store::open(database());
    ASSERT_TRUE(store.has_value()) << store.error().message();
    for (int i = 0; i < kEntries; ++i) {
      const bool needle = i % (kEntries / kNeedles) == 0;
      const std::string text = needle ? "line " + std::to_string(i) + " holds the NeEdLe" : "line " + std::to_string(i);
      ASSERT_TRUE(store->add(Content::text(text), std::nullopt, false, 0).has_value());
    }
  }

  bool start() {
    write_config("[history]\nmax_entries = 0\n");
    return start_daemon_as({HELD_SEARCH_DAEMON, gate_.string()});
  }

  // Sends `command` on a connection of its own and leaves the reply to be read later.
  base::UniqueFd send(const proto::Command& command) const {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    const std::string line = proto::write_command(command) + "\n";
    EXPECT_EQ(::write(fd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return fd;
  }

  static bool has_reply(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // The reply line on `fd` (waiting 10 s at most).
  static std::optional<proto::Response> reply(int fd) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    if (line.find('\n') == std::string::npos) return std::nullopt;
    auto response = proto::read_response(line.substr(0, line.find('\n')));
    if (!response) return std::nullopt;
    return *response;
  }

  // A search is held once this returns, until a byte is written to the gate.
  base::UniqueFd held_search() const { return testing::held_search(gate_); }

  static void release(int gate) { ASSERT_EQ(::write(gate, "x", 1), 1); }

  std::filesystem::path gate_;
};

TEST_F(SearchBesideLoop, AHeldSearchDelaysNoOtherClientAndIsAnsweredOnRelease) {
  fill_history();
  ASSERT_TRUE(start());
  base::UniqueFd search = send(proto::Search{"needle", 0});
  base::UniqueFd gate = held_search();
  ASSERT_TRUE(gate);

  // Another client's history, and a copy, are answered while the search is held.
  auto listed = request(proto::History{100});
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_TRUE(listed->success);
  auto entries = proto::read_history(listed->data.value_or(nullptr));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 100u);
  auto copied = request(proto::Copy{"copied while a search is held"});
  ASSERT_TRUE(copied.has_value() && copied->success);
  EXPECT_FALSE(has_reply(search.get())) << "the search was answered before the reader was let go";

  release(gate.get());
  auto found = reply(search.get());
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->success) << found->error.value_or("");
  auto matches = proto::read_history(found->data.value_or(nullptr));
  ASSERT_TRUE(matches.has_value());
  std::vector<std::string> previews;
  for (const auto& entry : *matches) previews.push_back(entry.preview);
  std::vector<std::string> expected;
  for (int i = kEntries - 1; i >= 0; --i) {
    if (i % (kEntries / kNeedles) == 0) expected.push_back("line " + std::to_string(i) + " holds the NeEdLe");
  }
  EXPECT_EQ(previews, expected);
  stop_daemon();
}

TEST_F(SearchBesideLoop, SearchesInFlightAreBoundedAndEachIsAnsweredOnce) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(request(proto::Copy{"one entry"}).has_value());
  constexpr int kSearches = 70;
  constexpr int kMost = 64;
  std::vector<base::UniqueFd> searches;
  searches.push_back(send(proto::Search{"entry", 0}));
  base::UniqueFd gate = held_search();
  ASSERT_TRUE(gate);
  for (int i = 1; i < kSearches; ++i) searches.push_back(send(proto::Search{"entry", 0}));
  // The refusals come while the first search is still held.
  int refused = 0;
  std::vector<bool> answered(kSearches, false);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (refused < kSearches - kMost && std::chrono::steady_clock::now() < until) {
    for (int k = 1; k < kSearches; ++k) {
      if (answered[k] || !has_reply(searches[k].get())) continue;
      auto r = reply(searches[k].get());
      ASSERT_TRUE(r.has_value());
      EXPECT_FALSE(r->success);
      EXPECT_EQ(r->error.value_or("").rfind("too many searches in flight", 0), 0u) << r->error.value_or("");
      answered[k] = true;
      ++refused;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(refused, kSearches - kMost);
  EXPECT_FALSE(answered[0]);
  // One byte lets one search through; the pipe keeps the rest while the gate is open for writing.
  const std::string bytes(kMost, 'x');
  ASSERT_EQ(::write(gate.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  int found = 0;
  for (int k = 0; k < kSearches; ++k) {
    if (answered[k]) continue;
    auto r = reply(searches[k].get());
    ASSERT_TRUE(r.has_value()) << k;
    EXPECT_TRUE(r->success) << r->error.value_or("");
    ++found;
  }
  EXPECT_EQ(found, kMost);
  stop_daemon();
}

// A query beyond the documented length is refused at once, even with the reader busy; one at
// the limit is searched as usual.
TEST_F(SearchBesideLoop, AQueryBeyondTheLimitIsRefusedAtOnce) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(request(proto::Copy{"one entry"}).has_value());
  base::UniqueFd held = send(proto::Search{"entry", 0});
  base::UniqueFd gate = held_search();
  ASSERT_TRUE(gate);
  auto refused = request(proto::Search{std::string(4097, 'q'), 0});
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->error.value_or(""), "search query too long: 4097 bytes (the limit is 4096)");
  base::UniqueFd longest = send(proto::Search{std::string(4096, 'q'), 0});
  const std::string bytes(2, 'x');
  ASSERT_EQ(::write(gate.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  for (int fd : {held.get(), longest.get()}) {
    auto r = reply(fd);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->success) << r->error.value_or("");
  }
  stop_daemon();
}

TEST_F(SearchBesideLoop, AStopWithASearchHeldEndsCleanlyAndTellsTheClient) {
  fill_history();
  ASSERT_TRUE(start());
  base::UniqueFd search = send(proto::Search{"needle", 0});
  base::UniqueFd gate = held_search();
  ASSERT_TRUE(gate);
  stop_daemon();  // SIGTERM; fails unless the daemon exits with 0
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  auto r = reply(search.get());
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->error.value_or(""), "the daemon is stopping");
}

}  // namespace
}  // namespace mirrel::daemon::testing
