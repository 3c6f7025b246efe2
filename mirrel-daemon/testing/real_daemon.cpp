// The stress tests' daemon fixture.
#include "real_daemon.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "daemon_folders.hpp"

namespace mirrel::daemon::testing {

using namespace std::chrono_literals;
namespace proto = ipc::protocol;

void RealDaemonTest::SetUp() {
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  x_.emplace(std::move(*server));
  make_daemon_folders(dir());
}

test_support::EnvChanges RealDaemonTest::env() const { return daemon_env(dir(), x_->display()); }

void RealDaemonTest::write_config(std::string_view text) const {
  std::ofstream(dir() / "config" / "mirrel" / "config.toml") << text;
}

bool RealDaemonTest::start_daemon(const test_support::EnvChanges& extra) {
  return start_daemon_as({MIRREL_BINARY, "daemon"}, extra);
}

bool RealDaemonTest::start_daemon_as(std::vector<std::string> command, const test_support::EnvChanges& extra) {
  test_support::EnvChanges changes = env();
  for (const auto& [name, value] : extra) changes[name] = value;
  daemon_.emplace(std::move(command), changes, dir(), "daemon-" + std::to_string(++runs_));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = request(proto::Status{});
    if (reply && reply->success) return true;
    if (!daemon_->running()) break;
    std::this_thread::sleep_for(10ms);
  }
  auto ended = daemon_->wait(0ms);
  ADD_FAILURE() << "the daemon did not start" << (ended ? ": " + ended->err : std::string());
  return false;
}

void RealDaemonTest::kill_daemon() {
  daemon_->send_signal(SIGKILL);
  EXPECT_TRUE(daemon_->wait(10s).has_value()) << "the daemon outlived SIGKILL";
}

void RealDaemonTest::stop_daemon() {
  daemon_->terminate();
  auto ended = daemon_->wait(20s);
  ASSERT_TRUE(ended.has_value()) << "the daemon did not stop on SIGTERM";
  EXPECT_TRUE(ended->exited && ended->status == 0) << ended->err;
}

std::string RealDaemonTest::daemon_reports() const {
  std::string all;
  for (int run = 1; run <= runs_; ++run) {
    std::ifstream in(dir() / ("daemon-" + std::to_string(run) + ".err"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

}  // namespace mirrel::daemon::testing
