// The socket server on a real socket in a temporary folder, driven by the test's own bounded
// poll loop, with raw clients that can misbehave.
#include "mirrel_daemon/socket/server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include "base/unique_fd.hpp"
#include "test_support/temp_dir.hpp"

namespace proto = mirrel::ipc::protocol;
using base::UniqueFd;
using mirrel::daemon::ClientId;
using mirrel::daemon::Clock;
using mirrel::daemon::RequestHandler;
using mirrel::daemon::Server;
using mirrel::daemon::ServerOptions;
using namespace std::chrono_literals;

namespace {

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// A client on its own non-blocking socket; the test reads from it between server turns.
class TestClient {
 public:
  explicit TestClient(const std::filesystem::path& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    const sockaddr_un addr = address_of(path);
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }

  bool connected() const { return connected_; }

  // Queues `bytes`; whatever the socket does not take now goes out in later `pump_io` calls.
  void send(std::string_view bytes) {
    unsent_.append(bytes);
    pump_io();
  }
  void shutdown_write() { ::shutdown(fd_.get(), SHUT_WR); }
  void close() { fd_.reset(); }

  // Sends what is pending and reads what has arrived; notes the server's close.
  void pump_io() {
    while (!unsent_.empty() && fd_) {
      const ssize_t n = ::send(fd_.get(), unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      unsent_.erase(0, static_cast<std::size_t>(n));
    }
    if (!reading_ || !fd_) return;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed_ = true;
      return;
    }
  }

  // A client that never reads leaves its reply in the socket.
  void stop_reading() { reading_ = false; }

  const std::string& received() {
    pump_io();
    return received_;
  }
  bool closed() {
    pump_io();
    return closed_;
  }
  std::size_t lines() { return static_cast<std::size_t>(std::count(received().begin(), received().end(), '\n')); }
  bool all_sent() {
    pump_io();
    return unsent_.empty();
  }

 private:
  base::UniqueFd fd_;
  bool connected_ = false;
  bool reading_ = true;
  bool closed_ = false;
  std::string unsent_;
  std::string received_;
};

// Runs the server's side of the daemon loop until `done` holds; false when `limit` passes first.
bool pump(Server& server, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    const auto now = Clock::now();
    if (now >= end) return false;
    // Short turns: the clients are not in this poll set, so `done` is checked regularly.
    auto wait = std::min<Clock::duration>(end - now, 10ms);
    if (const auto deadline = server.next_deadline())
      wait = std::max<Clock::duration>(0ms, std::min(wait, *deadline - now));
    auto fds = server.poll_fds();
    const int n =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (n > 0) server.on_ready(fds);
    if (const auto deadline = server.next_deadline(); deadline && *deadline <= Clock::now()) {
      server.on_deadline(Clock::now());
    }
  }
  return true;
}

// Turns the server for a while whatever happens: for checking that something does NOT happen.
void pump_for(Server& server, std::chrono::milliseconds span) {
  pump(
      server, [] { return false; }, span);
}

std::string reply_text(const proto::Response& response) { return proto::write_response(response) + "\n"; }

const std::string kTooLong = "{\"success\":false,\"data\":null,\"error\":\"request too long\"}\n";

using Request = std::expected<proto::Command, proto::ReadError>;

class ServerTest : public ::testing::Test {
 protected:
  std::filesystem::path socket_path() const { return dir_.path() / "mirrel.sock"; }

  ServerOptions options() const {
    ServerOptions o;
    o.path = socket_path();
    o.max_request_bytes = 4096;
    o.client_timeout = 1000ms;
    o.max_buffered_bytes = 1024 * 1024;
    return o;
  }

  // A server that records every request and, unless told otherwise, answers each at once:
  // a command with its own request text as `data`, a read error with its description.
  std::unique_ptr<Server> start(ServerOptions o, bool answer = true) {
    // Requests go to `handle_`, which the answering lambda below (or a test) sets once the
    // server it answers with exists.
    auto created = Server::create(std::move(o), &forward_);
    if (!created) {
      ADD_FAILURE() << created.error().message();
      return nullptr;
    }
    auto server = std::make_unique<Server>(std::move(*created));
    handle_ = [this, s = server.get(), answer](ClientId id, Request request) {
      requests_.emplace_back(id, request);
      if (!answer) return;
      if (!request) {
        s->reply(id, {false, std::nullopt, request.error().description});
      } else if (std::holds_alternative<proto::Subscribe>(*request)) {
        s->reply_and_subscribe(id, {true, std::nullopt, std::nullopt}, std::get<proto::Subscribe>(*request).events);
      } else {
        s->reply(id, {true, proto::write_command(*request), std::nullopt});
      }
    };
    return server;
  }

  struct Exchange {
    bool closed = false;    // the server closed the connection within the wait
    bool all_sent = false;  // every byte the client wrote was taken
    std::string received;
  };

  // One client on a fresh answering server: `writes` sent one after another, the server turning
  // in between, then the client's writing side shut down when asked; served until the server
  // closes the connection. The requests the server handed over are in `requests_`.
  Exchange exchange(const std::vector<std::string>& writes, bool shut_down_after = false) {
    requests_.clear();
    auto server = start(options());
    if (!server) return {};
    TestClient client(socket_path());
    for (const auto& bytes : writes) {
      client.send(bytes);
      pump_for(*server, 20ms);
    }
    if (shut_down_after) client.shutdown_write();
    Exchange result;
    result.closed = pump(*server, [&] { return client.closed(); });
    result.all_sent = client.all_sent();
    result.received = client.received();
    return result;
  }

  static std::string answer_to(const proto::Command& command) {
    return reply_text({true, proto::write_command(command), std::nullopt});
  }

  test_support::TempDir dir_;
  std::vector<std::pair<ClientId, Request>> requests_;
  std::function<void(ClientId, Request)> handle_;
  struct Forward final : RequestHandler {
    explicit Forward(std::function<void(ClientId, Request)>& handle) : to(handle) {}
    void on_request(ClientId id, Request request) override {
      if (to) to(id, std::move(request));
    }
    std::function<void(ClientId, Request)>& to;
  };
  Forward forward_{handle_};
};

TEST_F(ServerTest, AnswersARequestWithTheExactReplyLineThenCloses) {
  auto server = start(options(), false);
  ASSERT_TRUE(server);
  handle_ = [&](ClientId id, Request request) {
    requests_.emplace_back(id, request);
    server->reply(id, {true, nlohmann::json{{"entries", 3}}, std::nullopt});
  };
  TestClient client(socket_path());
  ASSERT_TRUE(client.connected());
  client.send("{\"command\":\"history\",\"limit\":5}\n");
  ASSERT_TRUE(pump(*server, [&] { return client.closed(); }));
  EXPECT_EQ(client.received(), "{\"success\":true,\"data\":{\"entries\":3},\"error\":null}\n");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].second, Request(proto::History{5}));
  EXPECT_EQ(server->client_count(), 0u);
}

struct RequestCase {
  const char* name;
  std::vector<std::string> writes;  // sent one after another, the server turning in between
  bool shut_down_after;             // the client then shuts down its writing side
  std::string line;                 // what the server must take as the request line
};

TEST_F(ServerTest, HandsOverTheFirstLineOrTheReadersErrorAndAnswersEach) {
  const RequestCase cases[] = {
      {"a command", {"{\"command\":\"status\"}\n"}, false, "{\"command\":\"status\"}"},
      {"not JSON", {"status please\n"}, false, "status please"},
      {"an unknown command", {"{\"command\":\"frobnicate\"}\n"}, false, "{\"command\":\"frobnicate\"}"},
      {"a bare line feed", {"\n"}, false, ""},
      {"a second line is not read",
       {"{\"command\":\"paste\"}\n{\"command\":\"quit\"}\n"},
       false,
       "{\"command\":\"paste\"}"},
      {"the end of the stream ends the line", {"{\"command\":\"reload\"}"}, true, "{\"command\":\"reload\"}"},
      {"a line in pieces", {"{\"comm", "and\":\"cl", "ear\"}\n"}, false, "{\"command\":\"clear\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange done = exchange(c.writes, c.shut_down_after);
    ASSERT_TRUE(done.closed);
    const Request expected = proto::read_command(c.line);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].second, expected);
    EXPECT_EQ(done.received,
              expected ? answer_to(*expected) : reply_text({false, std::nullopt, expected.error().description}));
  }
}

TEST_F(ServerTest, ClosesAConnectionThatEndsWithoutSendingAnything) {
  auto server = start(options());
  ASSERT_TRUE(server);
  TestClient client(socket_path());
  client.shutdown_write();
  ASSERT_TRUE(pump(*server, [&] { return client.closed(); }));
  EXPECT_EQ(client.received(), "");
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(server->client_count(), 0u);
}

TEST_F(ServerTest, AnswersFiftyClientsConnectedAtOnceEachWithItsOwnReply) {
  auto server = start(options());
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::uint64_t i = 0; i < 50; ++i) {
    clients.push_back(std::make_unique<TestClient>(socket_path()));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  for (std::uint64_t i = 0; i < 50; ++i) clients[i]->send(proto::write_command(proto::Select{i}) + "\n");
  ASSERT_TRUE(
      pump(*server, [&] { return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->closed(); }); }));
  for (std::uint64_t i = 0; i < 50; ++i) EXPECT_EQ(clients[i]->received(), answer_to(proto::Select{i})) << i;
  EXPECT_EQ(requests_.size(), 50u);
}

TEST_F(ServerTest, DropsATricklingClientAtItsTimeoutWhileOthersAreAnsweredMeanwhile) {
  auto server = start(options());
  ASSERT_TRUE(server);
  TestClient slow(socket_path());
  slow.send("{");
  TestClient quick(socket_path());
  quick.send("{\"command\":\"status\"}\n");
  // The slow client keeps sending, a byte every 20 ms, but never a line feed.
  auto next_byte = Clock::now();
  const auto trickle = [&] {
    if (Clock::now() < next_byte) return;
    slow.send(" ");
    next_byte += 20ms;
  };
  ASSERT_TRUE(pump(*server, [&] {
    trickle();
    return quick.closed();
  }));
  EXPECT_EQ(quick.received(), answer_to(proto::Status{}));
  EXPECT_FALSE(slow.closed()) << "dropped before its time";
  ASSERT_TRUE(pump(*server, [&] {
    trickle();
    return slow.closed();
  }));
  EXPECT_EQ(slow.received(), "");
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(server->client_count(), 0u);
}

TEST_F(ServerTest, TellsOfEachClientThatLeftOrTimedOutBeforeItsReplyAndOfNoOther) {
  // Notes the requests, unanswered, and the clients that left before their reply.
  struct Noting final : RequestHandler {
    Noting(std::vector<std::pair<ClientId, Request>>& requests, std::vector<ClientId>& closed)
        : requests_seen(requests), closed_seen(closed) {}
    void on_request(ClientId id, Request request) override { requests_seen.emplace_back(id, std::move(request)); }
    void on_closed(ClientId id) override { closed_seen.push_back(id); }
    std::vector<std::pair<ClientId, Request>>& requests_seen;
    std::vector<ClientId>& closed_seen;
  };
  std::vector<ClientId> closed;
  Noting noting(requests_, closed);
  auto created = Server::create(options(), &noting);
  ASSERT_TRUE(created) << created.error().message();
  Server& server = *created;
  TestClient leaving(socket_path());
  TestClient waiting(socket_path());
  TestClient answered(socket_path());
  leaving.send("{\"command\":\"paste\"}\n");
  waiting.send("{\"command\":\"status\"}\n");
  answered.send("{\"command\":\"clear\"}\n");
  ASSERT_TRUE(pump(server, [&] { return requests_.size() == 3; }));
  const auto id_of = [&](const proto::Command& command) {
    const auto found =
        std::find_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.second == command; });
    return found == requests_.end() ? ClientId{0} : found->first;
  };
  const ClientId leaving_id = id_of(proto::Paste{});
  const ClientId waiting_id = id_of(proto::Status{});
  const ClientId answered_id = id_of(proto::Clear{});
  server.reply(answered_id, {true, std::nullopt, std::nullopt});
  ASSERT_TRUE(pump(server, [&] { return answered.closed(); }));

  // Hanging up while the reply is awaited is told at once, before any timeout.
  leaving.close();
  ASSERT_TRUE(pump(server, [&] { return !closed.empty(); }));
  EXPECT_EQ(closed, std::vector<ClientId>{leaving_id});
  EXPECT_FALSE(waiting.closed());
  // Running out of time unanswered is told too; an answered client never is.
  ASSERT_TRUE(pump(server, [&] { return waiting.closed(); }));
  EXPECT_EQ(closed, (std::vector<ClientId>{leaving_id, waiting_id}));
  // A reply for a client that left is dropped.
  server.reply(leaving_id, {true, std::nullopt, std::nullopt});
  EXPECT_EQ(server.client_count(), 0u);
}

TEST_F(ServerTest, RefusesALineOverTheLimitWithoutHandingItOver) {
  const std::string at_limit = "\"" + std::string(4094, 'a') + "\"";  // 4096 bytes
  struct Case {
    const char* name;
    std::string sent;
    std::string reply;
  };
  const Case cases[] = {
      {"exactly the limit", at_limit + "\n",
       reply_text({false, std::nullopt, proto::read_command(at_limit).error().description})},
      {"one byte over", at_limit + " \n", kTooLong},
      // Far more than the socket buffers hold: the rest is drained so the client can finish
      // writing and read the refusal.
      {"a megabyte over", std::string(1024 * 1024, 'x') + "\n", kTooLong},
      {"over the limit without a line feed", std::string(5000, 'x'), kTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange done = exchange({c.sent});
    ASSERT_TRUE(done.closed);
    EXPECT_TRUE(done.all_sent);
    EXPECT_EQ(done.received, c.reply);
    EXPECT_EQ(requests_.size(), c.reply == kTooLong ? 0u : 1u);
  }
}

TEST_F(ServerTest, DropsAClientThatNeverReadsItsReplyWithoutDelayingOthers) {
  auto o = options();
  o.client_timeout = 3000ms;  // room for the other client's exchange even under a sanitizer
  auto server = start(o, false);
  ASSERT_TRUE(server);
  // Far more than the socket buffers hold, so the reply stays queued in the server.
  const std::string big(4 * 1024 * 1024, 'x');
  handle_ = [&](ClientId id, Request request) {
    requests_.emplace_back(id, request);
    if (std::holds_alternative<proto::Paste>(*request)) {
      server->reply(id, {true, big, std::nullopt});
    } else {
      server->reply(id, {true, std::nullopt, std::nullopt});
    }
  };
  TestClient sleeper(socket_path());
  sleeper.stop_reading();
  sleeper.send("{\"command\":\"paste\"}\n");
  ASSERT_TRUE(pump(*server, [&] { return requests_.size() == 1; }));
  TestClient quick(socket_path());
  quick.send("{\"command\":\"status\"}\n");
  ASSERT_TRUE(pump(*server, [&] { return quick.closed(); }));
  EXPECT_EQ(quick.received(), reply_text({true, std::nullopt, std::nullopt}));
  EXPECT_EQ(server->client_count(), 1u);
  ASSERT_TRUE(pump(*server, [&] { return server->client_count() == 0; }));
}

TEST_F(ServerTest, ClosesConnectionsBeyondTheLimitAtOnceWhenEveryOneHasSentItsRequest) {
  auto o = options();
  o.max_clients = 2;
  auto server = start(o, false);
  ASSERT_TRUE(server);
  TestClient first(socket_path());
  first.send("{\"command\":\"status\"}\n");
  TestClient second(socket_path());
  second.send("{\"command\":\"status\"}\n");
  ASSERT_TRUE(pump(*server, [&] { return requests_.size() == 2; }));
  TestClient third(socket_path());
  third.send("{\"command\":\"status\"}\n");
  ASSERT_TRUE(pump(*server, [&] { return third.closed(); }));
  EXPECT_EQ(third.received(), "");
  EXPECT_EQ(server->client_count(), 2u);
  EXPECT_FALSE(first.closed());
}

TEST_F(ServerTest, IdleConnectionsGiveTheirSlotsToNewClientsOldestFirst) {
  auto o = options();
  o.max_clients = 3;
  auto server = start(o);
  ASSERT_TRUE(server);
  // Slots held by connections that send nothing, or never end their line.
  TestClient silent(socket_path());
  ASSERT_TRUE(pump(*server, [&] { return server->client_count() == 1; }));
  TestClient dribbling(socket_path());
  dribbling.send("{\"command\":");
  ASSERT_TRUE(pump(*server, [&] { return server->client_count() == 2; }));
  TestClient subscriber(socket_path());
  subscriber.send("{\"command\":\"subscribe\",\"events\":[]}\n");
  ASSERT_TRUE(pump(*server, [&] { return subscriber.lines() == 1; }));
  const auto answered = [&] {
    TestClient client(socket_path());
    client.send("{\"command\":\"status\"}\n");
    return pump(*server, [&] { return client.closed(); }) && client.received() == answer_to(proto::Status{});
  };
  EXPECT_TRUE(answered());
  EXPECT_TRUE(silent.closed());
  EXPECT_FALSE(dribbling.closed());
  // The slot the answered client left is taken by a newer idle connection.
  TestClient newer(socket_path());
  ASSERT_TRUE(pump(*server, [&] { return server->client_count() == 3; }));
  EXPECT_TRUE(answered());
  EXPECT_TRUE(dribbling.closed());
  EXPECT_FALSE(newer.closed());
  EXPECT_FALSE(subscriber.closed());
}

TEST_F(ServerTest, RefusesSubscribersBeyondTheirShareOfTheSlots) {
  auto o = options();
  o.max_subscribers = 2;
  auto server = start(o);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TestClient>(socket_path()));
    clients.back()->send("{\"command\":\"subscribe\",\"events\":[]}\n");
    ASSERT_TRUE(pump(*server, [&] { return clients.back()->lines() == 1; })) << i;
  }
  ASSERT_TRUE(pump(*server, [&] { return clients[2]->closed(); }));
  EXPECT_EQ(clients[2]->received(), reply_text({false, std::nullopt, "too many subscribers"}));
  EXPECT_FALSE(clients[0]->closed());
  // A slot freed is a slot again.
  clients[0]->close();
  ASSERT_TRUE(pump(*server, [&] { return server->client_count() == 1; }));
  TestClient again(socket_path());
  again.send("{\"command\":\"subscribe\",\"events\":[]}\n");
  ASSERT_TRUE(pump(*server, [&] { return again.lines() == 1; }));
  EXPECT_EQ(again.received(), reply_text({true, std::nullopt, std::nullopt}));
}

TEST_F(ServerTest, StopsReadingTheLargestHoldersWhenTheBufferBudgetRunsShort) {
  auto o = options();
  o.max_buffered_bytes = 8192;  // 4096 per line at most
  auto server = start(o);
  ASSERT_TRUE(server);
  TestClient large(socket_path());
  large.send("\"" + std::string(3999, 'a'));
  TestClient medium(socket_path());
  medium.send("\"" + std::string(2999, 'b'));
  pump_for(*server, 50ms);
  // 7000 of 8192 bytes held: a short request still fits and is answered.
  TestClient small(socket_path());
  small.send("{\"command\":\"status\"}\n");
  ASSERT_TRUE(pump(*server, [&] { return small.closed(); }));
  EXPECT_EQ(small.received(), answer_to(proto::Status{}));
  // The largest holder is not read, not even the end of its line, until the total drops.
  large.send("\"\n");
  pump_for(*server, 100ms);
  EXPECT_EQ(large.received(), "");
  medium.close();
  ASSERT_TRUE(pump(*server, [&] { return large.closed(); }));
  EXPECT_EQ(
      large.received(),
      reply_text({false, std::nullopt, proto::read_command("\"" + std::string(3999, 'a') + "\"").error().description}));
}

TEST_F(ServerTest, StreamsPublishedEventsToSubscribersOfTheirKindsPastTheTimeout) {
  auto o = options();
  o.client_timeout = 200ms;
  auto server = start(o);
  ASSERT_TRUE(server);
  TestClient all(socket_path());
  all.send("{\"command\":\"subscribe\",\"events\":[]}\n");
  TestClient deletions(socket_path());
  deletions.send("{\"command\":\"subscribe\",\"events\":[\"deleted\",\"cleared\"]}\n");
  ASSERT_TRUE(pump(*server, [&] { return all.lines() == 1 && deletions.lines() == 1; }));
  // Well past the client timeout: subscribers stay.
  pump_for(*server, 500ms);
  EXPECT_EQ(server->client_count(), 2u);
  server->publish("added", "{\"event\":\"added\",\"id\":1}");
  server->publish("deleted", "{\"event\":\"deleted\",\"id\":1}");
  ASSERT_TRUE(pump(*server, [&] { return all.lines() == 3 && deletions.lines() == 2; }));
  const std::string ok = reply_text({true, std::nullopt, std::nullopt});
  EXPECT_EQ(all.received(), ok + "{\"event\":\"added\",\"id\":1}\n{\"event\":\"deleted\",\"id\":1}\n");
  EXPECT_EQ(deletions.received(), ok + "{\"event\":\"deleted\",\"id\":1}\n");

  all.close();
  ASSERT_TRUE(pump(*server, [&] { return server->client_count() == 1; }));
  server->publish("cleared", "{\"event\":\"cleared\"}");
  ASSERT_TRUE(pump(*server, [&] { return deletions.lines() == 3; }));
  EXPECT_FALSE(deletions.closed());
}

TEST_F(ServerTest, DropsASubscriberThatFallsTooFarBehind) {
  auto o = options();
  o.max_subscriber_queue_bytes = 64 * 1024;
  auto server = start(o);
  ASSERT_TRUE(server);
  TestClient reader(socket_path());
  reader.send("{\"command\":\"subscribe\",\"events\":[]}\n");
  TestClient sleeper(socket_path());
  sleeper.stop_reading();
  sleeper.send("{\"command\":\"subscribe\",\"events\":[]}\n");
  ASSERT_TRUE(pump(*server, [&] { return requests_.size() == 2 && reader.lines() == 1; }));
  const std::string line(1000, 'e');
  std::size_t published = 0;
  // The kernel's socket buffers take a few hundred kilobytes first; then the queue fills.
  while (server->client_count() == 2 && published < 10000) {
    server->publish("added", line);
    ++published;
    pump(
        *server, [&] { return reader.lines() == published + 1; }, 1s);
  }
  EXPECT_EQ(server->client_count(), 1u);
  EXPECT_EQ(reader.lines(), published + 1);
  EXPECT_FALSE(reader.closed());
}

// Subscribers that never read, with the default bounds or a small budget for all of them: each
// is dropped once its own queue, or all queues together, pass their bound, while a subscriber
// that reads keeps receiving every event.
TEST_F(ServerTest, DropsSubscribersThatNeverReadBeforeTheirQueuesGrowLarge) {
  struct Case {
    const char* name;
    std::size_t per_subscriber;
    std::size_t all_subscribers;
  };
  const ServerOptions defaults;
  for (const Case c : {Case{"defaults", defaults.max_subscriber_queue_bytes, defaults.max_queued_event_bytes},
                       Case{"small total", 4 * 1024 * 1024, 256 * 1024}}) {
    auto o = options();
    o.max_subscriber_queue_bytes = c.per_subscriber;
    o.max_queued_event_bytes = c.all_subscribers;
    requests_.clear();
    auto server = start(o);
    ASSERT_TRUE(server) << c.name;
    TestClient reader(socket_path());
    reader.send("{\"command\":\"subscribe\",\"events\":[]}\n");
    std::vector<std::unique_ptr<TestClient>> sleepers;
    for (int i = 0; i < 4; ++i) {
      sleepers.push_back(std::make_unique<TestClient>(socket_path()));
      sleepers.back()->stop_reading();
      sleepers.back()->send("{\"command\":\"subscribe\",\"events\":[]}\n");
    }
    ASSERT_TRUE(pump(*server, [&] { return requests_.size() == 5 && reader.lines() == 1; })) << c.name;
    const std::string line(1000, 'e');
    std::size_t published = 0;
    // Up to 1.6 MB per subscriber; the socket buffers take a few hundred kilobytes of it.
    while (server->client_count() > 1 && published < 1600) {
      server->publish("added", line);
      ++published;
      ASSERT_TRUE(pump(
          *server, [&] { return reader.lines() == published + 1; }, 2s))
          << c.name;
    }
    EXPECT_EQ(server->client_count(), 1u) << c.name << ": " << published << " events published";
    EXPECT_FALSE(reader.closed()) << c.name;
  }
}

TEST_F(ServerTest, ClosesAnotherUsersConnectionUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto server = start(options());
  ASSERT_TRUE(server);
  // Let "nobody" reach the socket at all, so that only the peer check stands in its way.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  std::filesystem::permissions(socket_path(), std::filesystem::perms::all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    TestClient client(socket_path());
    if (!client.connected()) ::_exit(4);
    client.send("{\"command\":\"status\"}\n");
    for (int i = 0; i < 500 && !client.closed(); ++i) ::usleep(10000);
    ::_exit(client.closed() && client.received().empty() ? 0 : 2);
  }
  int status = -1;
  ASSERT_TRUE(pump(*server, [&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3, 4: could not become nobody or connect; 2: answered or left open";
  EXPECT_TRUE(requests_.empty());
}

TEST_F(ServerTest, CreatesTheSocketForItsUserOnlyAndKeepsTheUmask) {
  const mode_t before = ::umask(022);
  auto server = start(options());
  const mode_t after = ::umask(before);
  ASSERT_TRUE(server);
  struct stat st {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(after, 022u);
}

TEST_F(ServerTest, ReplacesAStaleSocketNobodyListensOn) {
  {
    base::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un addr = address_of(socket_path());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  auto server = start(options());
  ASSERT_TRUE(server);
  TestClient client(socket_path());
  ASSERT_TRUE(client.connected());
  client.send("{\"command\":\"status\"}\n");
  ASSERT_TRUE(pump(*server, [&] { return client.closed(); }));
  EXPECT_EQ(client.received(), answer_to(proto::Status{}));
}

TEST_F(ServerTest, RefusesAPathWhereADaemonAnswersAndLeavesItServing) {
  auto first = start(options());
  ASSERT_TRUE(first);
  auto second = Server::create(options());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "another daemon is running at " + socket_path().native());
  TestClient client(socket_path());
  client.send("{\"command\":\"status\"}\n");
  ASSERT_TRUE(pump(*first, [&] { return client.closed(); }));
  EXPECT_EQ(client.received(), answer_to(proto::Status{}));
}

TEST_F(ServerTest, NeverRemovesAFileThatIsNotItsOwnSocket) {
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: cannot be set up here
    std::string message;
  };
  const std::string path = socket_path().native();
  const auto another_users_socket = [&] {
    if (::geteuid() != 0) return false;
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un addr = address_of(socket_path());
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
           ::lchown(socket_path().c_str(), 65534, 65534) == 0;
  };
  const Case cases[] = {
      {"a regular file", [&] { return dir_.write("mirrel.sock", "keep me"), true; },
       path + " exists and is not a socket"},
      {"a folder", [&] { return std::filesystem::create_directory(socket_path()); },
       path + " exists and is not a socket"},
      {"another user's socket", another_users_socket,
       path + " is a socket of another user (uid 65534); set XDG_RUNTIME_DIR, or daemon.socket_path in the "
              "configuration, to a folder of your own"},
      {"a symbolic link to a socket elsewhere",
       [&] {
         base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
         const sockaddr_un addr = address_of(dir_.path() / "elsewhere.sock");
         return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                ::symlink("elsewhere.sock", socket_path().c_str()) == 0;
       },
       path + " is a symbolic link; set XDG_RUNTIME_DIR, or daemon.socket_path in the configuration, to a folder "
              "of your own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(socket_path());
    if (!c.make()) {
      std::cout << "skipped (needs root): " << c.name << "\n";
      continue;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &before), 0);
    auto server = Server::create(options());
    ASSERT_FALSE(server.has_value());
    EXPECT_EQ(server.error().message(), c.message);
    struct stat after {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// An empty XDG_RUNTIME_DIR gives "mirrel.sock": a daemon must not listen in whatever folder it
// was started from, where clients started elsewhere never find it.
TEST_F(ServerTest, RefusesARelativePathAndCreatesNothing) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  auto o = options();
  o.path = "mirrel.sock";
  auto refused = Server::create(o);
  std::filesystem::current_path(previous);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the socket path mirrel.sock is relative, so clients started in another folder would not find the "
            "daemon; set XDG_RUNTIME_DIR, or daemon.socket_path in the configuration, to an absolute path");
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

TEST_F(ServerTest, TakesPathsUpTo107BytesAndRefusesLongerOnes) {
  const std::size_t room = 107 - dir_.path().native().size() - 1;
  auto o = options();
  o.path = dir_.path() / std::string(room, 'a');
  ASSERT_EQ(o.path.native().size(), 107u);
  EXPECT_TRUE(Server::create(o).has_value());
  o.path = dir_.path() / std::string(room + 1, 'b');
  auto refused = Server::create(o);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "socket path is 108 bytes, longer than the 107 a socket address holds: " + o.path.native());
  EXPECT_FALSE(std::filesystem::exists(o.path));
}

TEST_F(ServerTest, RemovesItsSocketFileOnlyWhileItIsStillItsOwn) {
  {
    auto server = Server::create(options());
    ASSERT_TRUE(server.has_value());
    Server kept = std::move(*server);
    // A moved-from server owns nothing and removes nothing.
    server = std::unexpected(mirrel::Error::other("gone"));
    EXPECT_TRUE(std::filesystem::exists(socket_path()));
  }
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  {
    auto server = Server::create(options());
    ASSERT_TRUE(server.has_value());
    // Someone else took the path in the meantime: theirs stays.
    std::filesystem::remove(socket_path());
    dir_.write("mirrel.sock", "theirs");
  }
  EXPECT_TRUE(std::filesystem::exists(socket_path()));
}

}  // namespace
