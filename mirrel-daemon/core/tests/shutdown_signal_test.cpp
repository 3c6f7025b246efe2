// Stopping the built daemon with signals that keep coming while it shuts down: it must still
// close the history and remove its socket, and end with status 0.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "real_daemon.hpp"

namespace mirrel::daemon::testing {
namespace {

using namespace std::chrono_literals;
namespace proto = ipc::protocol;

class ShutdownSignal : public RealDaemonTest {};

TEST_F(ShutdownSignal, SigtermsDuringTeardownEndItCleanly) {
  ASSERT_TRUE(start_daemon());
  for (const char* text : {"first kept text", "second kept text"}) {
    auto reply = request(proto::Copy{text});
    ASSERT_TRUE(reply && reply->success) << text;
  }

  // SIGTERM after SIGTERM until the process is gone, so that one is pending at every step of
  // the teardown, however short.
  auto& daemon = this->daemon();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (int sent = 0; std::chrono::steady_clock::now() < give_up; ++sent) {
    daemon->send_signal(SIGTERM);
    if (sent % 16 == 0 && !daemon->running()) break;
  }
  auto ended = daemon->wait(20s);
  ASSERT_TRUE(ended.has_value()) << "the daemon did not stop";
  EXPECT_TRUE(ended->exited) << "ended by signal " << ended->status << "\n" << ended->err;
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_FALSE(std::filesystem::exists(socket_path())) << "the socket file was left behind";

  ASSERT_TRUE(start_daemon());
  auto history = request(proto::History{0});
  ASSERT_TRUE(history && history->success);
  auto entries = proto::read_history(history->data.value_or(nullptr));
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].preview, "second kept text");
  stop_daemon();
}

}  // namespace
}  // namespace mirrel::daemon::testing
