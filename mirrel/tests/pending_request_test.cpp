// The daemon exchange in non-blocking steps: the same bytes, replies and errors as the blocking
// client, and no step that waits for the daemon.
#include "mirrel/ipc/pending_request.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "test_support/fake_daemon.hpp"
#include "test_support/foreign_listener.hpp"
#include "test_support/temp_dir.hpp"

namespace proto = mirrel::ipc::protocol;
using mirrel::ErrorKind;
using mirrel::ipc::client::ClientOptions;
using mirrel::ipc::client::PendingRequest;
using test_support::DaemonConnection;
using test_support::FakeDaemon;
using namespace std::chrono_literals;

namespace {

ClientOptions quick() {
  ClientOptions o;
  o.timeout = 300ms;
  return o;
}

const proto::Command kSearch = proto::Search{"foo", 100};

// Drives the request as a poll loop would, to its end; a test failure rather than a hang when
// it does not end shortly after its deadline.
std::expected<std::string, mirrel::Error> drive(PendingRequest& request) {
  const auto give_up = request.deadline() + 5s;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{request.fd(), request.events(), 0};
    ::poll(&p, 1, 20);
    if (auto done = request.advance()) return std::move(*done);
  }
  ADD_FAILURE() << "the request did not end after its deadline";
  return std::unexpected(mirrel::Error::daemon_not_running());
}

struct Case {
  const char* name;
  FakeDaemon::Script script;
  std::expected<std::string, std::string> expected;  // the reply line, or the error's message
};

TEST(PendingRequest, EndsAsTheBlockingClientDoes) {
  const std::string big(100000, 'x');
  const Case cases[] = {
      {"a reply line", FakeDaemon::reply("{\"success\":true}\n"), "{\"success\":true}"},
      {"no line feed before closing", FakeDaemon::reply("{\"success\":true}"), "{\"success\":true}"},
      {"white space trimmed, a second line dropped", FakeDaemon::reply("\xc2\xa0 {\"success\":true}\r\n{}\n"),
       "{\"success\":true}"},
      {"longer than the read buffer", FakeDaemon::reply("\"" + big + "\"\n"), "\"" + big + "\""},
      {"closed after reading", FakeDaemon::read_then_close(), ""},
      {"not UTF-8", FakeDaemon::reply("{\"e\":\"\xff\"}\n"),
       std::unexpected("IO error: stream did not contain valid UTF-8")},
      {"never answers", FakeDaemon::never_answer(),
       std::unexpected("IO error: timed out waiting for the daemon to reply")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon({c.script});
    auto request = PendingRequest::start(daemon.path(), kSearch, quick());
    ASSERT_TRUE(request.has_value()) << request.error().message();
    const auto result = drive(*request);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.expected.error());
    }
    daemon.join();
    EXPECT_EQ(daemon.requests(),
              std::vector<std::string>{"{\"command\":\"search\",\"query\":\"foo\",\"limit\":100}\n"});
  }
}

TEST(PendingRequest, AReplyOverTheCapIsInvalidData) {
  FakeDaemon daemon({FakeDaemon::reply("\"" + std::string(5000, 'x') + "\"\n")});
  ClientOptions options = quick();
  options.max_reply_bytes = 1000;
  auto request = PendingRequest::start(daemon.path(), kSearch, options);
  ASSERT_TRUE(request.has_value());
  const auto result = drive(*request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "IO error: reply line longer than 1000 bytes");
}

TEST(PendingRequest, NoStepWaitsForTheDaemon) {
  // The daemon holds its answer until the test has seen a step come back empty-handed.
  const auto release = std::make_shared<std::atomic<bool>>(false);
  FakeDaemon daemon({[release](DaemonConnection& c) {
    c.read_request();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!*release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    c.write("{\"success\":true}\n");
  }});
  ClientOptions options;
  options.timeout = 20s;
  auto request = PendingRequest::start(daemon.path(), kSearch, options);
  ASSERT_TRUE(request.has_value());
  // Until the request has been read, and for as long as the answer is held, nothing ends.
  while (daemon.requests().empty()) {
    ASSERT_FALSE(request->advance().has_value());
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(request->advance().has_value());
  EXPECT_EQ(request->events(), POLLIN);
  *release = true;
  const auto result = drive(*request);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, "{\"success\":true}");
}

TEST(PendingRequest, UnreachableAddressesAreDaemonNotRunningAtOnce) {
  test_support::TempDir dir;
  const std::filesystem::path paths[] = {dir.path() / "missing.sock", dir.path(), std::filesystem::path(""),
                                         std::filesystem::path(std::string("/tmp/a\0b", 8))};
  for (const auto& path : paths) {
    auto request = PendingRequest::start(path, kSearch, quick());
    ASSERT_FALSE(request.has_value()) << path;
    EXPECT_EQ(request.error().kind(), ErrorKind::DaemonNotRunning) << path;
  }
}

TEST(PendingRequest, DroppingItAbandonsTheRequest) {
  FakeDaemon daemon({FakeDaemon::never_answer()});
  {
    auto request = PendingRequest::start(daemon.path(), kSearch, quick());
    ASSERT_TRUE(request.has_value());
    while (daemon.requests().empty()) {
      ASSERT_FALSE(request->advance().has_value());
      std::this_thread::sleep_for(1ms);
    }
  }
  // The daemon's script ends only when the client has closed its end.
  daemon.join();
}

TEST(PendingRequest, RefusesAListenerOfAnotherUserBeforeWritingAnything) {
  test_support::TempDir dir;
  const auto shared = test_support::make_shared_tmp(dir.path());
  auto listener = test_support::ForeignListener::start(shared / "mirrel.sock", "{\"success\":true,\"data\":[]}\n");
  if (!listener) GTEST_SKIP() << "needs root to listen as another user (uid 65534)";
  auto request = PendingRequest::start(shared / "mirrel.sock", kSearch, quick());
  std::optional<mirrel::ErrorKind> kind;
  if (!request) {
    kind = request.error().kind();
  } else if (auto result = drive(*request); !result) {
    kind = result.error().kind();
  }
  const auto received = listener->stop();
  EXPECT_EQ(kind, ErrorKind::DaemonNotRunning);
  ASSERT_TRUE(received.has_value()) << "the listener failed";
  EXPECT_EQ(*received, 0u);
}

}  // namespace
