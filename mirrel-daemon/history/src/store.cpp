// The history's operations, each a transaction or a query through an index.
#include "mirrel_daemon/history/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/log.hpp"
#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/history/disk_reserve.hpp"
#include "mirrel_daemon/history/entry_rows.hpp"
#include "mirrel_daemon/history/purge_marker.hpp"
#include "mirrel_daemon/history/search_index.hpp"
#include "mirrel_daemon/history/sqlite_support.hpp"
#include "mirrel_daemon/history/store_schema.hpp"

namespace mirrel::daemon {
namespace {

using ipc::protocol::EntryInfo;

// Free room an add leaves beside its content's: the index's pages and what the WAL holds that the
// database does not have yet (see wal_autocheckpoint).
constexpr std::uint64_t kRoomBesideAnAdd = 512 * 1024;

// FNV-1a, 64 bits: only a pre-filter through the index, the bytes themselves are compared in SQL.
std::int64_t digest_of(const Content& content) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto feed = [&hash](std::string_view bytes) {
    for (char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ULL;
    }
  };
  feed(content_type_name(content.kind));
  feed(std::string_view("\0", 1));
  feed(content.mime_type);
  feed(std::string_view("\0", 1));
  feed(content.bytes);
  return static_cast<std::int64_t>(hash);  // SQLite's integers are signed
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string shown_time(std::int64_t unix_seconds) {
  return local_timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}

std::string preview_of(const Content& content) {
  return content.kind == ContentKind::Image ? image_preview(content.mime_type, content.bytes)
                                            : text_preview(content.bytes);
}

std::int64_t as_sql(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// How long a purge's checkpoint waits for a search reading an older snapshot to finish.
// Short, since the daemon's loop waits meanwhile; a checkpoint that meets one is tried again.
constexpr int kCheckpointWaitMs = 20;

// Pages of the search index one merge step writes: a step takes a few milliseconds.
constexpr int kMergePagesPerStep = 4;

}  // namespace

std::expected<Store::Added, Error> Store::add(const Content& content, std::optional<std::string> source,
                                              bool deduplicate, std::uint64_t max_entries) {
  sqlite3* db = db_.get();
  if (path_) {
    // The reserve's room is taken back before anything else, so that copies never eat it.
    if (!reserve_whole_) reserve_whole_ = keep_reserve(*path_);
    // Room for the content twice, its WAL frames and their copy into the database at the
    // checkpoint: a copy that fits the WAL but not the checkpoint would keep its text, and
    // everything after it, in the WAL, where no later removal could overwrite it.
    if (!has_room_for(*path_, 2 * content.bytes.size() + kRoomBesideAnAdd)) {
      return std::unexpected(sqlite::error(SQLITE_FULL));
    }
  }
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  const std::string_view kind = content_type_name(content.kind);
  const std::int64_t digest = digest_of(content);
  const std::int64_t now = clock_ ? clock_() : unix_now();
  auto order = next_order();
  if (!order) return std::unexpected(order.error());

  std::optional<std::uint64_t> same;
  if (deduplicate) {
    sqlite::Use use(statements_.find_same.get());
    use.bind(1, digest).bind_text(2, kind).bind_text(3, content.mime_type).bind_blob(4, content.bytes);
    const int rc = use.step();
    if (rc == SQLITE_ROW) {
      same = static_cast<std::uint64_t>(use.int64(0));
    } else if (rc != SQLITE_DONE) {
      return std::unexpected(sqlite::error(db));
    }
  }

  std::uint64_t id = 0;
  std::optional<EntryInfo> made;
  if (same) {
    if (auto moved = write_move(*same, *order, now, source); !moved) return std::unexpected(moved.error());
    id = *same;
  } else {
    std::string preview = preview_of(content);
    sqlite::Use use(statements_.insert.get());
    use.bind(1, as_sql(*order)).bind_text(2, kind).bind_text(3, content.mime_type);
    use.bind(4, as_sql(content.bytes.size())).bind(5, digest).bind_text(6, preview).bind(7, now);
    if (source) {
      use.bind_text(8, *source);
    } else {
      use.bind_null(8);
    }
    if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db));
    const std::int64_t rowid = sqlite3_last_insert_rowid(db);
    id = static_cast<std::uint64_t>(rowid);
    // The row is made with zeros in place of the bytes, which are then written into it piece by
    // piece: binding them would have SQLite build a second whole copy of the row first.
    sqlite::Use bytes(statements_.insert_content.get());
    bytes.bind(1, rowid).bind_zeroblob(2, content.bytes.size());
    if (bytes.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db));
    if (auto written = sqlite::write_blob(db, {"contents", "content", rowid}, content.bytes); !written) {
      return std::unexpected(written.error());
    }
    std::optional<std::string_view> searched;
    if (content.kind == ContentKind::Image) {
      searched = preview;
    } else if (content.bytes.size() <= search_index::kLongestIndexed) {
      searched = content.bytes;
    }
    if (auto indexed = search_index::add(db, rowid, searched, source); !indexed) {
      return std::unexpected(indexed.error());
    }
    made = EntryInfo{id, std::move(preview), std::string(kind), content.bytes.size(), shown_time(now), false, source};
  }

  auto dropped = beyond_limit(max_entries, count_ + (same ? 0 : 1), id);
  if (!dropped) return std::unexpected(dropped.error());
  if (auto deleted = delete_rows(*dropped); !deleted) return std::unexpected(deleted.error());
  if (!dropped->empty()) mark_purge();
  if (!made) {
    auto moved = find(id);
    if (!moved) return std::unexpected(moved.error());
    if (!*moved) return std::unexpected(sqlite::error("the entry moved to the top is gone"));
    made = std::move(**moved);
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());

  count_ = count_ + (same ? 0 : 1) - dropped->size();
  return Added{std::move(*made), !same, std::move(*dropped)};
}

std::expected<std::vector<EntryInfo>, Error> Store::history(std::uint64_t limit) const {
  return search_index::search(db_.get(), "", limit);
}

std::expected<std::vector<EntryInfo>, Error> Store::pinned() const {
  auto statement = entry_rows::prepare(
      db_.get(),
      (std::string("SELECT ") + entry_rows::kColumns + " FROM entries WHERE pinned = 1 ORDER BY seq DESC").c_str());
  if (!statement) return std::unexpected(statement.error());
  return entry_rows::collect(db_.get(), statement->get());
}

std::expected<std::optional<EntryInfo>, Error> Store::find(std::uint64_t id) const {
  sqlite::Use use(statements_.find.get());
  use.bind(1, as_sql(id));
  const int rc = use.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(sqlite::error(db_.get()));
  return entry_rows::read(statements_.find.get());
}

std::expected<std::size_t, Error> Store::pinned_count() const {
  auto counted = ids("SELECT count(*) FROM entries WHERE pinned = 1", std::nullopt);
  if (!counted) return std::unexpected(counted.error());
  return counted->empty() ? 0 : static_cast<std::size_t>(counted->front());
}

std::expected<std::optional<Content>, Error> Store::content(std::uint64_t id) const {
  sqlite::Use use(statements_.read_content.get());
  use.bind(1, as_sql(id));
  const int rc = use.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(sqlite::error(db_.get()));
  const ContentKind kind =
      use.text(0) == content_type_name(ContentKind::Image) ? ContentKind::Image : ContentKind::Text;
  std::string mime_type(use.text(1));
  // Read straight into our string rather than through SQLite's own copy of the whole value.
  auto bytes = sqlite::read_blob(db_.get(), {"contents", "content", as_sql(id)});
  if (!bytes) return std::unexpected(bytes.error());
  return Content{kind, std::move(mime_type), std::move(*bytes)};
}

std::expected<bool, Error> Store::touch(std::uint64_t id) {
  const std::int64_t now = clock_ ? clock_() : unix_now();
  auto order = next_order();
  if (!order) return std::unexpected(order.error());
  // One statement: SQLite commits it as its own transaction before step returns.
  return write_move(id, *order, now, std::nullopt);
}

std::expected<bool, Error> Store::set_pinned(std::uint64_t id, bool pinned) {
  sqlite::Use use(statements_.set_pinned.get());
  use.bind(1, pinned ? 1 : 0).bind(2, as_sql(id));
  if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  return sqlite3_changes(db_.get()) > 0;
}

std::expected<bool, Error> Store::remove(std::uint64_t id) {
  auto known = find(id);
  if (!known) return std::unexpected(known.error());
  if (!*known) return false;
  mark_purge();
  if (auto deleted = even_on_a_full_disk([&] { return delete_rows({id}); }); !deleted) {
    return std::unexpected(deleted.error());
  }
  --count_;
  purge_rows_or_leave_pending();
  return true;
}

std::expected<std::size_t, Error> Store::clear(bool keep_pinned) {
  std::size_t kept = 0;
  if (keep_pinned) {
    auto pinned = pinned_count();
    if (!pinned) return std::unexpected(pinned.error());
    kept = *pinned;
  }
  if (count_ <= kept) return 0;
  const std::size_t removed = count_ - kept;
  mark_purge();
  if (path_) {
    if (auto replaced = replace_with_kept(keep_pinned); replaced) {
      // The purge finishes it: the file cut on another thread, then the WAL emptied.
      count_ = kept;
      return removed;
    } else {
      // Row by row instead: slower, but it needs no room for the kept entries' copy.
      base::log::debug("mirrel::daemon::store", "clearing the history row by row: {}", replaced.error().message());
    }
  }
  const char* sql = keep_pinned ? "DELETE FROM entries WHERE pinned = 0" : "DELETE FROM entries";
  auto deleted = even_on_a_full_disk([&]() -> std::expected<void, Error> {
    {
      auto tx = sqlite::Transaction::begin(db_.get());
      if (!tx) return std::unexpected(tx.error());
      // The index first: its rows of the removed entries then need no deleting one by one.
      if (reset_search_index(keep_pinned) && sqlite::exec(db_.get(), sql) == SQLITE_OK) return tx->commit();
      if ((sqlite3_extended_errcode(db_.get()) & 0xFF) != SQLITE_FULL) return std::unexpected(sqlite::error(db_.get()));
    }
    // No room to make the index anew (rolled back): the rows go one by one, which only frees
    // pages; the purge that follows merges their terms away once there is room.
    if (sqlite::exec(db_.get(), sql) != SQLITE_OK) return std::unexpected(sqlite::error(db_.get()));
    return {};
  });
  if (!deleted) return std::unexpected(deleted.error());
  count_ = kept;
  purge_rows_or_leave_pending();
  return removed;
}

std::expected<std::vector<std::uint64_t>, Error> Store::drop(std::expected<std::vector<std::uint64_t>, Error> dropped) {
  if (!dropped || dropped->empty()) return dropped;
  auto tx = sqlite::Transaction::begin(db_.get());
  if (!tx) return std::unexpected(tx.error());
  if (auto deleted = delete_rows(*dropped); !deleted) return std::unexpected(deleted.error());
  mark_purge();
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  count_ -= dropped->size();
  return dropped;
}

std::expected<std::vector<std::uint64_t>, Error> Store::trim(std::uint64_t max_entries) {
  auto dropped = beyond_limit(max_entries, count_, std::nullopt);
  return drop(std::move(dropped));
}

std::expected<std::vector<std::uint64_t>, Error> Store::trim_by_age(std::uint64_t max_age_days, std::uint64_t at_most) {
  if (max_age_days == 0 || at_most == 0) return std::vector<std::uint64_t>{};
  const std::int64_t now = clock_ ? clock_() : unix_now();
  // Ages beyond any clock are no limit at all rather than an overflow.
  constexpr std::uint64_t kDay = 86'400;
  if (max_age_days > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / kDay) {
    return std::vector<std::uint64_t>{};
  }
  if (auto clamped = clamp_future_times(now); !clamped) return std::unexpected(clamped.error());
  const std::int64_t cutoff = now - static_cast<std::int64_t>(max_age_days * kDay);
  auto dropped = ids(
      ("SELECT id FROM entries WHERE pinned = 0 AND timestamp < ?1 ORDER BY timestamp LIMIT " + std::to_string(at_most))
          .c_str(),
      cutoff);
  return drop(std::move(dropped));
}

std::expected<std::vector<EntryInfo>, Error> Store::search(std::string_view query, std::uint64_t limit) const {
  return search_index::search(db_.get(), query, limit);
}

std::expected<std::vector<std::uint64_t>, Error> Store::beyond_limit(std::uint64_t max_entries, std::size_t count,
                                                                     std::optional<std::uint64_t> keep) const {
  std::vector<std::uint64_t> victims;
  if (max_entries == 0 || count <= max_entries) return victims;
  sqlite::Use use(statements_.oldest_unpinned.get());
  use.bind(1, keep ? as_sql(*keep) : -1).bind(2, as_sql(count - max_entries));
  int rc = SQLITE_OK;
  while ((rc = use.step()) == SQLITE_ROW) victims.push_back(static_cast<std::uint64_t>(use.int64(0)));
  if (rc != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  return victims;
}

std::expected<std::vector<std::uint64_t>, Error> Store::ids(const char* sql, std::optional<std::int64_t> bound) const {
  auto statement = entry_rows::prepare(db_.get(), sql);
  if (!statement) return std::unexpected(statement.error());
  sqlite::Use use(statement->get());
  if (bound) use.bind(1, *bound);
  std::vector<std::uint64_t> found;
  int rc = SQLITE_OK;
  while ((rc = use.step()) == SQLITE_ROW) found.push_back(static_cast<std::uint64_t>(use.int64(0)));
  if (rc != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  return found;
}

std::expected<std::uint64_t, Error> Store::next_order() const {
  auto newest = ids("SELECT coalesce(max(seq), 0) FROM entries", std::nullopt);
  if (!newest) return std::unexpected(newest.error());
  return newest->front() + 1;
}

std::expected<void, Error> Store::delete_rows(const std::vector<std::uint64_t>& ids) {
  for (std::uint64_t id : ids) {
    sqlite::Use use(statements_.remove.get());
    use.bind(1, as_sql(id));
    if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  }
  return {};
}

std::expected<bool, Error> Store::write_move(std::uint64_t id, std::uint64_t order, std::int64_t unix_seconds,
                                             const std::optional<std::string>& source) {
  {
    sqlite::Use use(statements_.move_to_top.get());
    use.bind(1, as_sql(order)).bind(2, unix_seconds);
    if (source) {
      use.bind_text(3, *source);
    } else {
      use.bind_null(3);
    }
    use.bind(4, as_sql(id));
    if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
    if (sqlite3_changes(db_.get()) == 0) return false;
  }
  if (source) {
    if (auto indexed = search_index::set_source(db_.get(), as_sql(id), *source); !indexed) {
      return std::unexpected(indexed.error());
    }
  }
  return true;
}

void Store::mark_purge() {
  if (!path_) return;
  if (!purge_pending_) mark_purge_pending(*path_);
  purge_pending_ = true;
}

std::expected<void, Error> Store::checkpoint() {
  sqlite3* db = db_.get();
  sqlite3_busy_timeout(db, kCheckpointWaitMs);
  const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, 0);
  if (rc != SQLITE_OK) return std::unexpected(sqlite::error(db));
  return {};
}

std::expected<bool, Error> Store::purge_slice(std::chrono::milliseconds budget) {
  if (!path_) {
    purge_pending_ = false;
    return true;
  }
  sqlite3* db = db_.get();
  if (cutting_.running()) return false;
  finish_cutting();
  const auto until = std::chrono::steady_clock::now() + budget;
  bool merged = false;
  do {
    // A merge of a few pages of the index's segments, whatever their level, in one short write
    // transaction; when it changes next to nothing the index is one segment, and the deleted
    // rows' terms are in none (a segment merged with every older one keeps no deleted row).
    const auto before = sqlite3_total_changes64(db);
    auto step = even_on_a_full_disk([db]() -> std::expected<void, Error> {
      const std::string merge =
          fmt::format("INSERT INTO search_text (search_text, rank) VALUES ('merge', -{})", kMergePagesPerStep);
      if (sqlite::exec(db, merge.c_str()) != SQLITE_OK) return std::unexpected(sqlite::error(db));
      return {};
    });
    if (!step) return std::unexpected(step.error());
    merged = sqlite3_total_changes64(db) - before < 2;
  } while (!merged && std::chrono::steady_clock::now() < until);
  if (!merged) return false;
  // The merge's pages (and the old segments' pages, zeroed as they were freed) reach the
  // database, and the WAL, which holds the pages as they were, is emptied.
  if (auto written = checkpoint(); !written) return std::unexpected(written.error());
  clear_purge_mark(*path_);
  purge_pending_ = false;
  return true;
}

std::expected<void, Error> Store::purge() {
  if (!path_) {
    purge_pending_ = false;
    return {};
  }
  finish_cutting();
  // Once before the merge too: on a full disk the WAL's room is what the merge's pages need.
  if (auto first = checkpoint(); !first) return std::unexpected(first.error());
  while (true) {
    auto done = purge_slice(std::chrono::milliseconds(1000));
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
}

void Store::release_memory() { sqlite3_db_release_memory(db_.get()); }

void Store::finish_cutting() {
  if (!cutting_.started()) return;
  cutting_.wait();
  sqlite3_wal_autocheckpoint(db_.get(), kWalAutocheckpointPages);
}

void Store::purge_rows_or_leave_pending() {
  if (!path_) {
    purge_pending_ = false;
    return;
  }
  // A clear's file still being cut: the purge that follows checkpoints once that is done.
  if (cutting_.running()) return;
  // The removed rows' pages were zeroed in the WAL's newest frames (secure_delete); the
  // checkpoint writes them over the database's and empties the WAL, which held them as they
  // were. Their index terms go with the index purge (`purge_slice`).
  if (auto written = checkpoint(); !written) {
    // The removal itself holds: the purge that follows checkpoints again.
    base::log::warn("mirrel::daemon::store", "removed entries are not purged yet: {}", written.error().message());
  }
}

std::expected<void, Error> Store::reset_search_index(bool keep_pinned) {
  sqlite3* db = db_.get();
  // temp_store is MEMORY (see set_up): the kept rows never reach a file.
  const char* keep = keep_pinned ? "CREATE TEMP TABLE kept_search AS SELECT rowid AS id, text, source FROM search_text"
                                   " WHERE rowid IN (SELECT id FROM entries WHERE pinned = 1)"
                                 : "CREATE TEMP TABLE kept_search AS SELECT rowid AS id, text, source FROM search_text"
                                   " WHERE 0";
  const std::string remake =
      std::string(keep) + ";" + "DROP TABLE search_terms; DROP TABLE search_text;" +
      std::string(schema::kSearchTables) +
      ";INSERT INTO search_text (rowid, text, source) SELECT id, text, source FROM temp.kept_search;"
      "DROP TABLE temp.kept_search";
  if (sqlite::exec(db, remake.c_str()) != SQLITE_OK) {
    auto failed = sqlite::error(db);
    sqlite::exec(db, "DROP TABLE IF EXISTS temp.kept_search");
    return std::unexpected(std::move(failed));
  }
  return {};
}

std::expected<void, Error> Store::clamp_future_times(std::int64_t now) {
  sqlite::Use use(statements_.clamp_future.get());
  use.bind(1, now);
  if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  return {};
}

std::expected<void, Error> Store::even_on_a_full_disk(const std::function<std::expected<void, Error>()>& removal) {
  sqlite3* db = db_.get();
  const auto disk_full = [db] { return (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_FULL; };
  auto done = removal();
  if (done || !path_ || !disk_full()) return done;
  // The WAL's room first: written back and cut to nothing, its blocks are free again.
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  done = removal();
  if (done) {
    reserve_whole_ = keep_reserve(*path_);
    return done;
  }
  if (!disk_full()) return done;
  // The removal's pages (and the WAL frames of its overwritten contents) go where the reserve was.
  if (release_reserve(*path_)) {
    reserve_whole_ = false;
    done = removal();
  }
  if (!done && disk_full()) {
    // Too large for the reserve: freed pages are left as they are rather than overwritten, and a
    // VACUUM, which writes only what is left, drops them from the file.
    sqlite::exec(db, "PRAGMA secure_delete = FAST");
    done = removal();
    sqlite::exec(db, "PRAGMA secure_delete = ON");
    if (done && sqlite::exec(db, "VACUUM") != SQLITE_OK) {
      base::log::warn("mirrel::daemon::store",
                      "the disk is full: removed entries are gone from the history, but their bytes stay in the "
                      "database's free pages until new entries take their place");
    }
  }
  if (done) reserve_whole_ = keep_reserve(*path_);
  return done;
}

}  // namespace mirrel::daemon
