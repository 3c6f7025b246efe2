// Searches of the history on a thread of their own, over a read-only connection to the same
// database (WAL lets it read beside the loop's writes), so that a long search holds up no copy
// and no other client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/history/sqlite_owners.hpp"

namespace mirrel::daemon {

/// Searches queued or running at once, by default; beyond them a search is refused.
inline constexpr std::size_t kMostPendingSearches = 64;
/// The longest query searched for, in bytes; a longer one is refused before it is queued. With the
/// queue's bound it keeps what searches hold in memory small whatever clients send.
inline constexpr std::size_t kLongestQuery = 4096;

/// One reader thread and its queue. Every member is called from the daemon's loop; the thread
/// touches nothing but its connection and the queues. Not movable: the thread refers to it.
class SearchReader {
 public:
  struct Options {
    /// Searches queued or running at once; `submit` refuses one more.
    std::size_t max_pending = kMostPendingSearches;
    /// A FIFO the reader waits on (one byte) before each search, for tests that hold a search.
    std::optional<std::filesystem::path> gate;
  };

  /// What a search found, for the request it was submitted under.
  struct Found {
    std::uint64_t ticket = 0;
    std::expected<std::vector<ipc::protocol::EntryInfo>, Error> entries;
  };

  /// Opens `database` read-only (no symbolic link followed) and starts the thread. The store must
  /// have opened and migrated the file first.
  static std::expected<std::unique_ptr<SearchReader>, Error> start(const std::filesystem::path& database,
                                                                   Options options);
  /// Stops and joins the thread; a search running is interrupted.
  ~SearchReader();
  SearchReader(const SearchReader&) = delete;
  SearchReader& operator=(const SearchReader&) = delete;

  /// Queues a search, answered through `take` in the order submitted; false when `max_pending`
  /// searches are already queued or running.
  bool submit(std::uint64_t ticket, std::string query, std::uint64_t limit);
  /// Drops the queued search of `ticket` (one already running finishes and is taken as usual).
  void cancel(std::uint64_t ticket);
  /// Readable while finished searches wait to be taken.
  int fd() const { return ready_.get(); }
  /// The finished searches, oldest first.
  std::vector<Found> take();
  /// Stops the thread (interrupting a running search) and returns the tickets left unanswered;
  /// searches finished before still come from `take`.
  std::vector<std::uint64_t> stop();

 private:
  struct Job {
    std::uint64_t ticket = 0;
    std::string query;
    std::uint64_t limit = 0;
  };

  SearchReader() = default;
  void serve();
  // Waits for a byte on the gate, or for the stop; false on the stop.
  bool pass_gate();
  static int progress(void* self);

  sqlite::DatabasePtr db_;
  Options options_;
  base::UniqueFd ready_;  // eventfd: results wait in done_
  base::UniqueFd woken_;  // eventfd: written once, at the stop
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::deque<Job> queue_;
  std::optional<std::uint64_t> running_;
  std::vector<Found> done_;
  bool stopping_ = false;                 // under mutex_
  std::atomic<bool> interrupted_{false};  // read by SQLite's progress handler on the thread
  std::thread thread_;
};

}  // namespace mirrel::daemon
