// The command line against the real socket server: the two sides of the wire built here must
// agree with each other, not only with scripted stand-ins.
#include <poll.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>

#include "mirrel_cli/cli.hpp"
#include "mirrel_daemon/socket/server.hpp"
#include "test_support/temp_dir.hpp"

namespace proto = mirrel::ipc::protocol;
using mirrel::daemon::ClientId;
using mirrel::daemon::Clock;
using mirrel::daemon::Server;
using namespace std::chrono_literals;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the command line on its own thread, as its own process would, against `socket`.
std::future<Outcome> start_cli(std::vector<std::string> args, std::filesystem::path socket) {
  return std::async(std::launch::async, [args = std::move(args), socket = std::move(socket)] {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    mirrel::cli::CliEnvironment env;
    env.config.daemon.socket_path = socket;
    Outcome o;
    o.status = mirrel::cli::run_cli(
        args, in, out, err, [] { return 1; }, [&] { return env; });
    o.out = out.str();
    o.err = err.str();
    return o;
  });
}

// Turns the server until `done` holds or ten seconds pass.
bool pump(Server& server, const std::function<bool()>& done) {
  const auto end = Clock::now() + 10s;
  while (!done()) {
    if (Clock::now() >= end) return false;
    auto fds = server.poll_fds();
    if (::poll(fds.data(), fds.size(), 10) > 0) server.on_ready(fds);
    if (const auto deadline = server.next_deadline(); deadline && *deadline <= Clock::now()) {
      server.on_deadline(Clock::now());
    }
  }
  return true;
}

bool finished(const std::future<Outcome>& f) { return f.wait_for(0ms) == std::future_status::ready; }

// The server's requests go to `handle`, set once the server it answers with exists.
using Handler = std::function<void(ClientId, std::expected<proto::Command, proto::ReadError>)>;
struct Forward final : mirrel::daemon::RequestHandler {
  explicit Forward(Handler& handle) : to(handle) {}
  void on_request(ClientId id, std::expected<proto::Command, proto::ReadError> request) override {
    if (to) to(id, std::move(request));
  }
  Handler& to;
};

TEST(CliAndServer, ExchangeARequestAndItsAnswer) {
  test_support::TempDir dir;
  Handler handle;
  Forward forward(handle);
  auto server = Server::create({.path = dir.path() / "mirrel.sock"}, &forward);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  std::vector<proto::Command> received;
  handle = [&](ClientId id, std::expected<proto::Command, proto::ReadError> request) {
    ASSERT_TRUE(request.has_value()) << request.error().description;
    received.push_back(*request);
    server->reply(id, {true, nlohmann::json{{"entries", 1}, {"watching", "clipboard"}}, std::nullopt});
  };
  auto cli = start_cli({"status"}, dir.path() / "mirrel.sock");
  ASSERT_TRUE(pump(*server, [&] { return finished(cli); }));
  const Outcome o = cli.get();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "entries: 1\nwatching: clipboard\n");
  EXPECT_EQ(received, std::vector<proto::Command>{proto::Status{}});
}

TEST(CliAndServer, WatchPrintsPublishedEventsUntilTheServerGoes) {
  test_support::TempDir dir;
  Handler handle;
  Forward forward(handle);
  auto server = Server::create({.path = dir.path() / "mirrel.sock"}, &forward);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  bool subscribed = false;
  handle = [&](ClientId id, std::expected<proto::Command, proto::ReadError> request) {
    ASSERT_TRUE(request.has_value()) << request.error().description;
    EXPECT_EQ(*request, proto::Command(proto::Subscribe{{"deleted"}}));
    server->reply_and_subscribe(id, {true, std::nullopt, std::nullopt}, {"deleted"});
    subscribed = true;
  };
  auto cli = start_cli({"watch", "deleted"}, dir.path() / "mirrel.sock");
  ASSERT_TRUE(pump(*server, [&] { return subscribed; }));
  server->publish("added", "{\"event\":\"added\",\"entry\":{}}");
  server->publish("deleted", "{\"event\":\"deleted\",\"id\":4}");
  server->publish("deleted", "{\"event\":\"deleted\",\"id\":5}");
  // The events were small enough to be written at once; closing ends the stream after them.
  server = std::unexpected(mirrel::Error::other("stopped"));
  ASSERT_EQ(cli.wait_for(10s), std::future_status::ready);
  const Outcome o = cli.get();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "deleted 4\ndeleted 5\n");
}

}  // namespace
