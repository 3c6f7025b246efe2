// The built `mirrel daemon` as a black box for the stress tests: a private X server, the daemon's
// own runtime, configuration and data folders, and the process started, killed and restarted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/ipc/client.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "test_support/child_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/xvfb.hpp"

namespace mirrel::daemon::testing {

class RealDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override;

  /// The environment the daemon runs in: the private display and folders, debug logging.
  test_support::EnvChanges env() const;
  std::filesystem::path socket_path() const { return dir_.path() / "run" / "mirrel.sock"; }
  std::filesystem::path database() const { return dir_.path() / "data" / "mirrel" / "history.sqlite3"; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::string& display() const { return x_->display(); }
  /// Writes the daemon's config.toml.
  void write_config(std::string_view text) const;

  /// Starts `mirrel daemon` (its environment changed further by `extra`) and waits (10 s at most)
  /// until it answers `status`; false, with the test failed and the daemon's report added, when
  /// it does not.
  bool start_daemon(const test_support::EnvChanges& extra = {});
  /// Like `start_daemon`, with another daemon program and its arguments (a test-only build).
  bool start_daemon_as(std::vector<std::string> command, const test_support::EnvChanges& extra = {});
  /// SIGKILL, and waits for it to be gone.
  void kill_daemon();
  /// SIGTERM, and waits for a clean exit; fails the test otherwise.
  void stop_daemon();
  /// What the daemon wrote to standard error over every run so far.
  std::string daemon_reports() const;
  /// The running daemon's process, if any.
  std::optional<test_support::ChildProcess>& daemon() { return daemon_; }

  /// One exchange through the client library, bounded by its timeouts.
  std::expected<ipc::protocol::Response, Error> request(const ipc::protocol::Command& command) const {
    return ipc::client::send_command_blocking(socket_path(), command);
  }

 private:
  test_support::TempDir dir_;
  std::optional<test_support::Xvfb> x_;
  std::optional<test_support::ChildProcess> daemon_;
  int runs_ = 0;
};

}  // namespace mirrel::daemon::testing
