// The IPC client against a scripted daemon that misbehaves in every way it can.
#include "mirrel/ipc/client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "test_support/fake_daemon.hpp"
#include "test_support/foreign_listener.hpp"
#include "test_support/temp_dir.hpp"

namespace proto = mirrel::ipc::protocol;
using mirrel::ErrorKind;
using mirrel::ipc::client::ClientOptions;
using mirrel::ipc::client::send_command;
using mirrel::ipc::client::send_command_blocking;
using mirrel::ipc::client::SubscribeOptions;
using mirrel::ipc::client::Subscription;
using test_support::FakeDaemon;

namespace {

// Short bounds so the hung-daemon cases finish quickly.
ClientOptions quick() {
  ClientOptions o;
  o.timeout = std::chrono::milliseconds(300);
  return o;
}

const proto::Command kHistory = proto::History{100};

TEST(Client, SendsTheExactRequestLineAndReturnsAFailureReplyAsAResponse) {
  FakeDaemon daemon({FakeDaemon::reply("{\"success\":false,\"error\":\"entry not found: 7\"}\n")});
  auto result = send_command_blocking(daemon.path(), kHistory);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (proto::Response{false, std::nullopt, "entry not found: 7"}));
  daemon.join();
  EXPECT_EQ(daemon.requests(), std::vector<std::string>{"{\"command\":\"history\",\"limit\":100}\n"});
}

struct ReplyCase {
  const char* name;
  std::string reply;
  proto::Response expected;
};

TEST(Client, ReadsOneLineHoweverItIsEnded) {
  const proto::Response ok{true, std::nullopt, std::nullopt};
  const std::string big_text(100000, 'x');
  const ReplyCase cases[] = {
      {"line feed", "{\"success\":true}\n", ok},
      {"carriage return and line feed", "{\"success\":true}\r\n", ok},
      {"no line feed before closing", "{\"success\":true}", ok},
      {"two lines, the second ignored", "{\"success\":true}\n{\"success\":false}\ngarbage", ok},
      {"garbage after the line feed", "{\"success\":true}\n\xff\xfe not json", ok},
      {"Unicode white space around", "\xc2\xa0\t {\"success\":true}\xe2\x80\xa8 \r\n", ok},
      {"longer than the read buffer", "{\"success\":true,\"error\":\"" + big_text + "\"}\n",
       proto::Response{true, std::nullopt, big_text}},
  };
  for (const auto& c : cases) {
    FakeDaemon daemon({FakeDaemon::reply(c.reply)});
    auto result = send_command(daemon.path(), kHistory);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

struct FailureCase {
  const char* name;
  FakeDaemon::Script script;
  ErrorKind kind;
  std::string message;
};

TEST(Client, ReportsEveryBrokenExchangeWithItsKindAndText) {
  const FailureCase cases[] = {
      {"read then close", FakeDaemon::read_then_close(), ErrorKind::Json,
       "JSON error: EOF while parsing a value at line 1 column 0"},
      {"only white space", FakeDaemon::reply(" \r\n"), ErrorKind::Json,
       "JSON error: EOF while parsing a value at line 1 column 0"},
      {"not JSON", FakeDaemon::reply("OK\n"), ErrorKind::Json, "JSON error: expected value at line 1 column 1"},
      {"not a response", FakeDaemon::reply("{\"ok\":true}\n"), ErrorKind::Json,
       "JSON error: missing field `success` at line 1 column 11"},
      {"invalid UTF-8", FakeDaemon::reply("{\"success\":true,\"error\":\"\xff\"}\n"), ErrorKind::Io,
       "IO error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    FakeDaemon daemon({c.script});
    auto result = send_command(daemon.path(), kHistory, quick());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(Client, ADaemonThatClosesAtOnceGivesAnErrorNotACrash) {
  FakeDaemon daemon({FakeDaemon::close_at_once()});
  auto result = send_command(daemon.path(), kHistory, quick());
  ASSERT_FALSE(result.has_value());
  // Whether the close lands before or after the short request is a race: either the write
  // fails (broken pipe) or the empty reply does.
  const auto kind = result.error().kind();
  EXPECT_TRUE(kind == ErrorKind::Io || kind == ErrorKind::Json) << result.error().debug();
}

TEST(Client, ADaemonClosedBeforeTheRequestIsWrittenGivesBrokenPipe) {
  // A request far larger than the socket buffer cannot all be taken before the daemon's close,
  // so the write reliably meets the closed peer. Reaching the assertions at all shows SIGPIPE
  // did not end the process.
  FakeDaemon daemon({FakeDaemon::close_at_once()});
  auto result = send_command(daemon.path(), proto::Copy{std::string(8 * 1024 * 1024, 'a')}, quick());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  ASSERT_NE(result.error().source(), nullptr);
  EXPECT_EQ(result.error().source()->code, std::error_code(EPIPE, std::system_category()));
  EXPECT_EQ(result.error().message(), "IO error: " + std::error_code(EPIPE, std::system_category()).message());
}

TEST(Client, AHungDaemonTimesOutInsteadOfHoldingTheCaller) {
  FakeDaemon daemon({FakeDaemon::never_answer()});
  auto result = send_command_blocking(daemon.path(), kHistory, quick());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(result.error().message(), "IO error: timed out waiting for the daemon to reply");
  ASSERT_NE(result.error().source(), nullptr);
  EXPECT_EQ(result.error().source()->type, "TimedOut");
}

TEST(Client, AReplyLineOverTheCapIsInvalidData) {
  FakeDaemon daemon({FakeDaemon::reply("{\"success\":true,\"error\":\"" + std::string(5000, 'x') + "\"}\n")});
  ClientOptions options = quick();
  options.max_reply_bytes = 1000;
  auto result = send_command(daemon.path(), kHistory, options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(result.error().message(), "IO error: reply line longer than 1000 bytes");
  EXPECT_EQ(result.error().source()->type, "InvalidData");
}

TEST(Client, AReplyOfExactlyTheCapIsAccepted) {
  const std::string reply = "{\"success\":true}\n";
  FakeDaemon daemon({FakeDaemon::reply(reply + "more")});
  ClientOptions options = quick();
  options.max_reply_bytes = reply.size();
  auto result = send_command(daemon.path(), kHistory, options);
  EXPECT_TRUE(result.has_value());
}

TEST(Client, UnreachableAddressesAreDaemonNotRunning) {
  test_support::TempDir dir;
  // A socket file left behind by a daemon that is gone: bound, never listening.
  const auto stale = dir.path() / "stale.sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  const std::string dir_text = dir.path().native() + "/";
  const std::filesystem::path paths[] = {
      dir.path() / "missing.sock",
      stale,
      dir.path(),                                                                 // not a socket
      std::filesystem::path(dir_text + std::string(108 - dir_text.size(), 's')),  // 108 bytes
      std::filesystem::path(std::string("/tmp/a\0b", 8)),
      std::filesystem::path(std::string(1, '\0') + std::string(108, 'n')),
      std::filesystem::path(std::string(1, '\0') + "mirrel-test-nobody-listens-" + std::to_string(::getpid())),
      std::filesystem::path(""),
  };
  for (const auto& path : paths) {
    auto result = send_command(path, kHistory, quick());
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().kind(), ErrorKind::DaemonNotRunning) << path;
    EXPECT_EQ(result.error().message(), "daemon not running");
  }
}

TEST(Client, ReachesAnAbstractSocketByItsName) {
  const std::string name = "mirrel-test-abstract-" + std::to_string(::getpid());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), length), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string seen;
  std::thread server([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
      seen += c;
      if (c == '\n') break;
    }
    const std::string reply = "{\"success\":true}\n";
    [[maybe_unused]] auto n = ::write(fd, reply.data(), reply.size());
    ::close(fd);
  });
  auto result = send_command(std::filesystem::path(std::string(1, '\0') + name), proto::Select{42}, quick());
  server.join();
  ::close(listener);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->success);
  EXPECT_EQ(seen, "{\"command\":\"select\",\"id\":42}\n");
}

TEST(Client, EachCallUsesItsOwnConnection) {
  FakeDaemon daemon({FakeDaemon::reply("{\"success\":true}\n"), FakeDaemon::reply("{\"success\":false}\n")});
  auto first = send_command(daemon.path(), proto::Delete{5});
  auto second = send_command(daemon.path(), kHistory);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(first->success);
  EXPECT_FALSE(second->success);
  daemon.join();
  EXPECT_EQ(daemon.requests(), (std::vector<std::string>{"{\"command\":\"delete\",\"id\":5}\n",
                                                         "{\"command\":\"history\",\"limit\":100}\n"}));
  // With the scripts used up the daemon stops listening: a third call finds nobody.
  auto third = send_command(daemon.path(), kHistory, quick());
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().kind(), ErrorKind::DaemonNotRunning);
}

// The picker reads its list through this client: a listener of another user at the path (a
// taker of /tmp/mirrel.sock) gets nothing and its forged entries are never read.
TEST(Client, RefusesAListenerOfAnotherUserBeforeWritingAnything) {
  test_support::TempDir dir;
  const auto shared = test_support::make_shared_tmp(dir.path());
  auto listener = test_support::ForeignListener::start(shared / "mirrel.sock",
                                                       "{\"success\":true,\"data\":{\"entries\":[],\"total\":0}}\n");
  if (!listener) GTEST_SKIP() << "needs root to listen as another user (uid 65534)";
  auto history = mirrel::ipc::client::send_history_blocking(shared / "mirrel.sock", 100, quick());
  auto select = send_command_blocking(shared / "mirrel.sock", proto::Select{1}, quick());
  const auto received = listener->stop();
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().kind(), ErrorKind::DaemonNotRunning);
  ASSERT_FALSE(select.has_value());
  EXPECT_EQ(select.error().kind(), ErrorKind::DaemonNotRunning);
  ASSERT_TRUE(received.has_value()) << "the listener failed";
  EXPECT_EQ(*received, 0u);
}

// A listener whose backlog is full (listen(0) keeps one pending connection) that accepts nobody
// until told to; then it takes the waiting connections in turn and answers each request line.
class FullBacklog {
 public:
  FullBacklog() : path_(dir_.path() / "busy.sock") {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    bound_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::listen(listener_, 0) == 0;
    // Fill until a connect is refused for want of room; a handful is plenty.
    for (int i = 0; bound_ && i < 16; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fillers_.push_back(fd);
        continue;
      }
      full_ = errno == EAGAIN;
      ::close(fd);
      break;
    }
  }
  ~FullBacklog() {
    if (server_.joinable()) server_.join();
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  bool full() const { return full_; }
  const std::filesystem::path& path() const { return path_; }

  // After `delay`, accepts the fillers (closing them) and then one client, which gets `reply`.
  void drain_after(std::chrono::milliseconds delay, std::string reply) {
    server_ = std::thread([this, delay, reply = std::move(reply)] {
      std::this_thread::sleep_for(delay);
      for (std::size_t i = 0; i < fillers_.size(); ++i) ::close(::accept(listener_, nullptr, nullptr));
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') {}
      [[maybe_unused]] auto n = ::write(fd, reply.data(), reply.size());
      ::close(fd);
    });
  }

 private:
  test_support::TempDir dir_;
  std::filesystem::path path_;
  int listener_ = -1;
  bool bound_ = false;
  bool full_ = false;
  std::vector<int> fillers_;
  std::thread server_;
};

// A full backlog is a busy daemon, not a missing one: the client waits in the kernel for a free
// place within its timeout and reports a timeout when none comes.
TEST(Client, WaitsForAFullBacklogWithinItsTimeout) {
  const auto timed_out = [](const mirrel::Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Io);
    EXPECT_EQ(error.message(), "IO error: timed out waiting for the daemon to accept the connection");
  };
  {
    FullBacklog busy;
    ASSERT_TRUE(busy.full());
    auto result = send_command(busy.path(), kHistory, quick());
    ASSERT_FALSE(result.has_value());
    timed_out(result.error());
    SubscribeOptions options;
    options.timeout = std::chrono::milliseconds(300);
    auto subscription = Subscription::open(busy.path(), proto::Subscribe{}, options);
    ASSERT_FALSE(subscription.has_value());
    timed_out(subscription.error());
  }
  {
    FullBacklog busy;
    ASSERT_TRUE(busy.full());
    busy.drain_after(std::chrono::milliseconds(200), "{\"success\":true}\n");
    ClientOptions options;
    options.timeout = std::chrono::seconds(10);
    auto result = send_command(busy.path(), kHistory, options);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE(result->success);
  }
  {
    FullBacklog busy;
    ASSERT_TRUE(busy.full());
    busy.drain_after(std::chrono::milliseconds(200), "{\"success\":true}\n{\"event\":\"cleared\"}\n");
    SubscribeOptions options;
    options.timeout = std::chrono::seconds(10);
    auto subscription = Subscription::open(busy.path(), proto::Subscribe{}, options);
    ASSERT_TRUE(subscription.has_value()) << subscription.error().message();
    auto event = subscription->next_event();
    ASSERT_TRUE(event.has_value()) << event.error().message();
    EXPECT_EQ(*event, std::optional<std::string>("{\"event\":\"cleared\"}"));
  }
}

TEST(Subscription, ReadsTheReplyThenEachEventLineAsItCameUntilTheDaemonCloses) {
  FakeDaemon daemon({FakeDaemon::reply("{\"success\":true}\n{\"event\":\"cleared\"}\n\n\xff\x1b[2J\r\nunended")});
  auto subscription = Subscription::open(daemon.path(), proto::Subscribe{{"cleared", "added"}});
  ASSERT_TRUE(subscription.has_value()) << subscription.error().message();
  EXPECT_EQ(subscription->reply(), (proto::Response{true, std::nullopt, std::nullopt}));
  std::vector<std::string> events;
  for (;;) {
    auto line = subscription->next_event();
    ASSERT_TRUE(line.has_value()) << line.error().message();
    if (!*line) break;
    events.push_back(**line);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"{\"event\":\"cleared\"}", "", "\xff\x1b[2J\r", "unended"}));
  daemon.join();
  EXPECT_EQ(daemon.requests(),
            std::vector<std::string>{"{\"command\":\"subscribe\",\"events\":[\"cleared\",\"added\"]}\n"});
}

TEST(Subscription, ReportsABrokenStreamWithItsKindAndText) {
  struct Case {
    const char* name;
    std::string bytes;  // what the daemon writes before closing
    ErrorKind kind;
    std::string message;
    bool at_open;  // the failure comes from `open`, else from the first `next_event`
  };
  const Case cases[] = {
      {"closed without a reply", "", ErrorKind::Io, "IO error: the daemon closed the connection without replying",
       true},
      {"a reply that is not JSON", "nope\n", ErrorKind::Json, "", true},
      {"a reply over the limit", "{\"success\":true,\"error\":\"" + std::string(100, 'x') + "\"}\n", ErrorKind::Io,
       "IO error: line from the daemon longer than 64 bytes", true},
      {"an event over the limit", "{\"success\":true}\n" + std::string(65, 'x') + "\n", ErrorKind::Io,
       "IO error: line from the daemon longer than 64 bytes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon({FakeDaemon::reply(c.bytes)});
    SubscribeOptions options;
    options.max_line_bytes = 64;
    auto subscription = Subscription::open(daemon.path(), proto::Subscribe{}, options);
    std::optional<mirrel::Error> error;
    if (!subscription) {
      error = subscription.error();
    } else if (auto line = subscription->next_event(); !line) {
      error = line.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(!subscription.has_value(), c.at_open);
    EXPECT_EQ(error->kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(error->message(), c.message);
    }
  }
}

}  // namespace
