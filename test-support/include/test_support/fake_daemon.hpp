// A scripted stand-in for the clipboard daemon: serves a temporary Unix socket on a thread, one
// scripted behaviour per connection, and records every request it read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace test_support {

/// One accepted connection as a script sees it.
class DaemonConnection {
 public:
  /// Reads up to and including the first line feed (or to the end of the stream) and records it.
  std::string read_request();
  /// Writes all of `bytes`, ignoring a peer that has gone.
  void write(std::string_view bytes);
  /// Reads and discards until the client closes its end.
  void wait_for_client_close();

 private:
  friend class FakeDaemon;
  DaemonConnection(int fd, int stop_fd, class FakeDaemon& daemon) : fd_(fd), stop_fd_(stop_fd), daemon_(daemon) {}
  // Waits until the connection is readable; false when the daemon is being stopped.
  bool wait_readable();

  int fd_;
  int stop_fd_;
  FakeDaemon& daemon_;
};

class FakeDaemon {
 public:
  using Script = std::function<void(DaemonConnection&)>;

  /// Listens at `path()` and runs `scripts[i]` on the i-th connection; after the last script the
  /// listening socket is closed, so further connects are refused.
  explicit FakeDaemon(std::vector<Script> scripts);
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;
  ~FakeDaemon();

  const std::filesystem::path& path() const { return path_; }
  /// Every request read so far, in order, exactly as its bytes arrived.
  std::vector<std::string> requests() const;
  /// How many read calls carried each recorded request.
  std::vector<std::size_t> read_calls() const;
  /// Waits until every script has run.
  void join();

  /// Reads the request, writes `bytes`, closes.
  static Script reply(std::string bytes);
  /// Closes without reading anything.
  static Script close_at_once();
  /// Reads the request and closes without answering.
  static Script read_then_close();
  /// Reads the request and never answers; waits for the client to give up.
  static Script never_answer();

 private:
  friend class DaemonConnection;
  void serve(std::vector<Script> scripts);
  void record(std::string request, std::size_t reads);

  TempDir dir_;
  std::filesystem::path path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::size_t> read_calls_;
  std::thread thread_;
};

}  // namespace test_support
