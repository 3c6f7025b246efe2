// The clipboard history: an SQLite database, read through its indexes; no entry list in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/history/background_checkpoint.hpp"
#include "mirrel_daemon/history/sqlite_owners.hpp"

namespace mirrel::daemon {

/// The history. Move-only; owns the database connection and its prepared statements. Every
/// change is one transaction, committed before the call returns; every read is one query through
/// an index, so memory does not grow with the history. Errors are `Io` wrapping SQLite's message;
/// no entry content is ever logged.
class Store {
 public:
  /// Opens or creates the database at `path` (missing parent folders made 0700, the file 0600,
  /// WAL journal, synchronous=NORMAL) and brings its schema up to date. The folder and the files
  /// must be this user's: a folder, file, -wal or -shm of another user, or a symbolic link at the
  /// file's path, is refused (an error naming the path and the reason); our own folder and files
  /// with a wider mode are narrowed to 0700 and 0600 (the home folder keeps its mode unless others
  /// can write to it, which is refused). A file that cannot be used (not a database, fails
  /// `PRAGMA quick_check`, made by a newer version) is renamed to "<name>.corrupt-<YYYYMMDD-HHMMSS>"
  /// with its -wal and -shm files, logged at ERROR (target `mirrel::daemon::store`), and a new one
  /// is begun. Errors, leaving the file untouched, when it is refused, is busy, the disk is full
  /// or the user may not read or write it; and when no database can be made.
  ///
  /// A history of an earlier version is migrated in one transaction: a kill or failure midway
  /// leaves it as it was, to be migrated again at the next start. Building the search index logs
  /// its progress at INFO (and tells `on_progress`, given, its count of entries done so far).
  static std::expected<Store, Error> open(const std::filesystem::path& path);
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
  static std::expected<Store, Error> open(const std::filesystem::path& path, const Progress& on_progress);

  /// A store that writes nothing anywhere (SQLite's ":memory:").
  static std::expected<Store, Error> open_in_memory();

  struct Added {
    ipc::protocol::EntryInfo entry;
    bool is_new = false;                 // false: an equal entry moved to the top
    std::vector<std::uint64_t> dropped;  // entries removed to keep within `max_entries`
  };

  /// Records `content` as the newest entry, from the window class `source`. With `deduplicate`,
  /// an entry of the same kind, MIME type and bytes moves to the top instead, with a new
  /// timestamp, keeping its id and pin (and taking `source` when one is given). Then, beyond
  /// `max_entries` (0: no limit), the oldest unpinned entries other than this one are dropped.
  std::expected<Added, Error> add(const Content& content, std::optional<std::string> source, bool deduplicate,
                                  std::uint64_t max_entries);

  /// The entries newest first, at most `limit` (0: all).
  std::expected<std::vector<ipc::protocol::EntryInfo>, Error> history(std::uint64_t limit) const;
  /// The pinned entries, newest first.
  std::expected<std::vector<ipc::protocol::EntryInfo>, Error> pinned() const;
  /// The entry `id`; nothing for an unknown id.
  std::expected<std::optional<ipc::protocol::EntryInfo>, Error> find(std::uint64_t id) const;
  /// The number of entries (read at open from the count the database keeps, then kept with each change).
  std::size_t size() const { return count_; }
  /// The number of pinned entries.
  std::expected<std::size_t, Error> pinned_count() const;

  /// The full content of entry `id`, read from the database; nothing for an unknown id.
  std::expected<std::optional<Content>, Error> content(std::uint64_t id) const;
  /// Keeps `png` as entry `id`'s small picture, in place of any it had; false, keeping nothing,
  /// when the entry is gone (removed while its picture was made). A picture longer than
  /// `ipc::protocol::kMaxThumbnailBytes` is refused with an error.
  std::expected<bool, Error> set_thumbnail(std::uint64_t id, std::string_view png);
  /// Entry `id`'s small picture; nothing for an entry without one or an unknown id.
  std::expected<std::optional<std::string>, Error> thumbnail(std::uint64_t id) const;
  /// Moves `id` to the top with a new timestamp; false for an unknown id.
  std::expected<bool, Error> touch(std::uint64_t id);
  /// Pins or unpins `id`, in place; false for an unknown id.
  std::expected<bool, Error> set_pinned(std::uint64_t id, bool pinned);
  /// Removes `id`; false for an unknown id. Works on a full disk (see `clear`). The removed row's
  /// content and preview are gone from every file when this returns; its index terms stay until
  /// the purge it leaves pending is done (`purge_slice`).
  std::expected<bool, Error> remove(std::uint64_t id);
  /// Removes every entry, or every unpinned one; returns how many. The history is written anew
  /// with only what it keeps, in one write of a few pages, and the file is cut to that size at
  /// the checkpoint that follows: nothing of the removed entries stays in any file, whatever the
  /// history's size. Where that new history finds no room (a full disk, and large pinned
  /// entries), the rows are removed in place instead: the 1 MiB reserve file kept beside the
  /// database ("<name>-reserve") is given up for the change; should that not hold the overwriting
  /// of the removed contents, they are removed without it and the database is then compacted
  /// (VACUUM), or, when that fails too, their bytes stay in its free pages until reused (WARN
  /// log). The reserve is made again once there is room.
  /// The history reads as cleared when this returns; the removed entries are gone from every file
  /// once the purge it leaves is done (`purge_slice`: the file is cut on a thread of its own, so
  /// the slices never wait for the file system).
  std::expected<std::size_t, Error> clear(bool keep_pinned);
  /// Drops the oldest unpinned entries beyond `max_entries` (0: no limit); returns their ids.
  /// Like every drop by a limit (`add`, `trim_by_age`), it leaves a purge pending.
  std::expected<std::vector<std::uint64_t>, Error> trim(std::uint64_t max_entries);
  /// Drops at most `at_most` unpinned entries dated more than `max_age_days` days ago (0: none),
  /// oldest first, in one transaction; returns their ids. A caller drops them all in rounds until
  /// fewer than `at_most` come back, each round a short write.
  std::expected<std::vector<std::uint64_t>, Error> trim_by_age(std::uint64_t max_age_days, std::uint64_t at_most);

  /// Makes what removed entries leave behind unreadable in every file of the history: the search
  /// index merged into one segment (a deleted row's terms stay in the index's older segments until
  /// then), and the WAL checkpointed into the database (whose freed space secure_delete zeroes)
  /// and truncated (it holds the pages as they were before). A pending purge is remembered in
  /// "<name>-purge" beside the database until it is done, so a kill before then is finished at the
  /// next open. Nothing to do for an in-memory store.
  std::expected<void, Error> purge();
  /// `purge` in slices for a caller that must not wait long: merges the index a few pages per
  /// short write transaction until `budget` is spent or the index is one segment; true once the
  /// purge is done (checkpointed, its mark gone), false when more slices are needed.
  std::expected<bool, Error> purge_slice(std::chrono::milliseconds budget);
  /// Frees what SQLite caches for this connection and can read again (pages not in use).
  void release_memory();
  /// Whether a removal or a drop by a limit left a purge to do.
  bool purge_pending() const { return purge_pending_; }

  /// The clock entries are dated by, in Unix seconds (the system clock unless set; a seam for
  /// tests and benchmarks that need entries of the past).
  using Clock = std::function<std::int64_t()>;
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  /// The entries whose whole text, or whose source, contains `query` ignoring case (`fold_case`
  /// on both sides; an empty query matches all), newest first, at most `limit` (0: all). Images
  /// match on their source and preview. Candidates come from the search index.
  std::expected<std::vector<ipc::protocol::EntryInfo>, Error> search(std::string_view query, std::uint64_t limit) const;

  /// The database file; nothing for an in-memory store.
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  using DatabasePtr = sqlite::DatabasePtr;
  using StatementPtr = sqlite::StatementPtr;

  // The statements every copy or selection runs, prepared once.
  struct Statements {
    StatementPtr find_same;
    StatementPtr insert;
    StatementPtr insert_content;
    StatementPtr move_to_top;
    StatementPtr set_pinned;
    StatementPtr remove;
    StatementPtr read_content;
    StatementPtr find;
    StatementPtr oldest_unpinned;
    StatementPtr clamp_future;
  };

  struct OpenFailure;  // an error, and whether the file is to be moved aside for it
  Store() = default;
  static std::expected<Store, OpenFailure> open_file(const std::filesystem::path& path, const Progress& on_progress);
  // `check_whole`: read the whole file for damage (after an unclean end).
  static std::expected<Store, OpenFailure> set_up(DatabasePtr db, std::optional<std::filesystem::path> path,
                                                  const Progress& on_progress, bool check_whole);
  std::expected<void, Error> prepare_statements();
  std::expected<void, Error> count();
  // The oldest unpinned entries, other than `keep`, that bring the history down to `max_entries`
  // once it holds `count` entries.
  std::expected<std::vector<std::uint64_t>, Error> beyond_limit(std::uint64_t max_entries, std::size_t count,
                                                                std::optional<std::uint64_t> keep) const;
  // Ids from a query whose first column is an id (and whose ?1, when given, is `bound`).
  std::expected<std::vector<std::uint64_t>, Error> ids(const char* sql, std::optional<std::int64_t> bound) const;
  // One past the largest order key: the newest entry's.
  std::expected<std::uint64_t, Error> next_order() const;
  std::expected<void, Error> delete_rows(const std::vector<std::uint64_t>& ids);
  // Deletes the rows `dropped` names in one transaction and hands the list back.
  std::expected<std::vector<std::uint64_t>, Error> drop(std::expected<std::vector<std::uint64_t>, Error> dropped);
  // Writes a new history holding only what `clear(keep_pinned)` keeps over the database, in one
  // transaction (SQLite's backup). Fails for an in-memory store.
  std::expected<void, Error> replace_with_kept(bool keep_pinned);
  // Runs `removal` (which only frees space) and, when it meets a full disk, again as `clear` says.
  std::expected<void, Error> even_on_a_full_disk(const std::function<std::expected<void, Error>()>& removal);
  // Notes on disk that a purge is due (before the removal commits), so a kill cannot skip it.
  void mark_purge();
  // Checkpoints the removed rows out of the WAL into the database (zeroed); a failure (a search
  // holding the WAL past the wait) is logged, and the pending purge checkpoints again.
  void purge_rows_or_leave_pending();
  // Waits for the background checkpoint after a clear, if any, and gives the loop's connection
  // its own checkpoints back.
  void finish_cutting();
  // Writes the WAL into the database and truncates it, waiting briefly for a reader.
  std::expected<void, Error> checkpoint();
  // Empties the search index, keeping the rows of the entries that stay (pinned ones, or none):
  // the index is dropped and made anew, which frees every page of it at once.
  std::expected<void, Error> reset_search_index(bool keep_pinned);
  // Entries dated after `now` (a clock set wrong when they were recorded) are dated `now`.
  std::expected<void, Error> clamp_future_times(std::int64_t now);
  // Gives `id` the order key `order` and the time `unix_seconds`, and `source` when there is one;
  // false for an unknown id.
  std::expected<bool, Error> write_move(std::uint64_t id, std::uint64_t order, std::int64_t unix_seconds,
                                        const std::optional<std::string>& source);

  // Pages the WAL holds before a commit writes them into the database (SQLite's autocheckpoint).
  static constexpr int kWalAutocheckpointPages = 64;

  DatabasePtr db_;  // declared first: destroyed after the statements and the background checkpoint
  Statements statements_;
  // Cuts the file after a clear, while the loop goes on; the purge waits for it.
  BackgroundCheckpoint cutting_;
  std::optional<std::filesystem::path> path_;
  std::size_t count_ = 0;  // the entries in the database
  bool purge_pending_ = false;
  bool reserve_whole_ = false;  // the reserve file holds its room; made again before adding when not
  Clock clock_;
};

}  // namespace mirrel::daemon
