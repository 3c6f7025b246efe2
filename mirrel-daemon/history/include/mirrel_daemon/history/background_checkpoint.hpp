// A checkpoint on a thread and a connection of its own. Cutting a cleared history's file to its
// new size costs the file system about a millisecond per megabyte freed, which the daemon's loop
// must not wait for.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace mirrel::daemon {

/// One passive checkpoint of a database in WAL mode: it writes the WAL into the database, and cuts
/// the file when the database got smaller, without ever holding up a writer. Joined when it ends.
class BackgroundCheckpoint {
 public:
  /// None running.
  BackgroundCheckpoint() = default;
  /// Starts the checkpoint of `database`. A failure (no connection, a reader in the way) is left
  /// to the next checkpoint of the caller's own.
  static BackgroundCheckpoint start(const std::filesystem::path& database);

  /// Whether one was started and has not finished yet.
  bool running() const { return done_ && !done_->load(); }
  /// Whether one was started (finished or not) and not yet waited for.
  bool started() const { return thread_.joinable(); }
  /// Waits for it to finish; nothing when none was started.
  void wait();

 private:
  std::shared_ptr<std::atomic<bool>> done_;  // shared with the thread, which may outlive a move
  std::jthread thread_;
};

}  // namespace mirrel::daemon
