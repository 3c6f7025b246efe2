// End-to-end fixture: a private X server, the built `mirrel daemon` with its own runtime,
// configuration and data folders, the `mirrel` command line, and real X clients (xclip, xsel).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mirrel/ipc/protocol.hpp"
#include "test_support/child_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/xvfb.hpp"

namespace daemon_e2e {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::EnvChanges;
using test_support::ExitResult;

/// A file name numbered per run, so a test's children never share output files.
inline std::string fmt_name(const char* base, int n) { return base + std::string("-") + std::to_string(n); }

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override;

  /// The environment every child gets: the private display and folders.
  EnvChanges env() const;
  std::filesystem::path socket_path() const { return dir_.path() / "run" / "mirrel.sock"; }
  std::filesystem::path config_file() const { return dir_.path() / "config" / "mirrel" / "config.toml"; }
  std::filesystem::path database() const { return dir_.path() / "data" / "mirrel" / "history.sqlite3"; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::string& display() const { return display_override_ ? *display_override_ : x_->display(); }

  void write_config(const std::string& text) const;

  /// Starts `mirrel daemon` and waits until it answers `status`; fails the test when it does not.
  void start_daemon();
  /// What the running (or last) daemon wrote to standard error: its log.
  std::string daemon_log() const;
  /// SIGTERM, then waits for a clean exit.
  ExitResult stop_daemon();
  /// Runs `mirrel daemon` expecting it to end by itself (a start-up failure).
  ExitResult run_daemon_to_exit(std::chrono::milliseconds limit = 10s);

  /// Runs `mirrel ARGS...` to its end (at most 20 s), with `stdin_text` on standard input.
  ExitResult mirrel(std::vector<std::string> args, std::optional<std::string> stdin_text = std::nullopt);
  /// One request through the client library; fails the test on a failed exchange.
  mirrel::ipc::protocol::Response request(const mirrel::ipc::protocol::Command& command);
  /// The history as the daemon answers it.
  std::vector<mirrel::ipc::protocol::EntryInfo> history();
  /// Waits until the newest entry's preview is `preview`; fails the test after 5 s.
  mirrel::ipc::protocol::EntryInfo wait_for_newest(const std::string& preview);

  /// Starts `xclip -quiet -i` holding `content` in `selection` (as `target` when given) and waits
  /// until it owns the selection; it stays until another client takes the selection or the test ends.
  ChildProcess& xclip_copy(const std::string& content, const std::string& selection = "clipboard",
                           std::optional<std::string> target = std::nullopt);
  /// Starts `xsel --nodetach` holding `content` in CLIPBOARD; it stays until another client takes
  /// it or the test ends.
  ChildProcess& xsel_copy(const std::string& content);
  /// `xclip -o` of `selection` (as `target` when given): its standard output.
  std::string xclip_paste(const std::string& selection = "clipboard", std::optional<std::string> target = std::nullopt);
  /// Runs `xclip -o` until it prints `expected` (true) or `limit` passes (false).
  bool wait_for_paste(const std::string& expected, std::optional<std::string> target = std::nullopt,
                      std::chrono::milliseconds limit = 5s);
  /// Opens the picker, waits for its first frame, chooses the second entry (Down, Enter) and waits
  /// for the picker's end: its exit, or nothing when it did not end or no popup appeared (both
  /// also fail the test).
  std::optional<ExitResult> pick_second_entry();
  /// Checks `done` every few milliseconds until it holds (true) or `limit` passes (false).
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s);

  test_support::TempDir dir_;
  std::optional<test_support::Xvfb> x_;
  // A session's own X server (Xwayland) in place of the private Xvfb, and what it adds to env().
  std::optional<std::string> display_override_;
  EnvChanges extra_env_;
  std::optional<ChildProcess> daemon_;
  std::string daemon_name_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
  int runs_ = 0;
};

}  // namespace daemon_e2e
