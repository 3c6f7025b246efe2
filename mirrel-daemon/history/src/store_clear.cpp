// Clearing the history: a new database holding only what is kept, written over the old one in a
// single write. Removing a million rows one by one would overwrite each freed page (secure_delete)
// and hold the daemon for seconds; this writes a few pages and the checkpoint then cuts the file
// to their size, so nothing of the removed entries stays in it, in a free page or anywhere else.
#include <sqlite3.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "base/log.hpp"
#include "mirrel_daemon/history/sqlite_support.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/history/store_schema.hpp"

namespace mirrel::daemon {
namespace {

struct FinishBackup {
  void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};

// Copies what is kept from the history (attached as "old") into the new database. Every table of
// the schema is named here: a table added by a later migration must be added too, or clearing
// would lose what it holds for the pinned entries (the store's tests compare a kept entry whole).
constexpr const char* kCopyKept =
    "INSERT INTO main.entries SELECT * FROM old.entries WHERE pinned = 1;"
    "INSERT INTO main.contents SELECT * FROM old.contents WHERE id IN (SELECT id FROM main.entries);"
    "INSERT INTO main.thumbnails SELECT * FROM old.thumbnails WHERE id IN (SELECT id FROM main.entries);"
    "INSERT INTO main.search_text (rowid, text, source) SELECT rowid, text, source FROM old.search_text"
    " WHERE rowid IN (SELECT id FROM main.entries);";
// Ids are never given twice: the counter of AUTOINCREMENT goes over as it was.
constexpr const char* kCopyCounters =
    "UPDATE main.entry_count SET n = (SELECT count(*) FROM main.entries);"
    "DELETE FROM main.sqlite_sequence;"
    "INSERT INTO main.sqlite_sequence (name, seq) SELECT name, seq FROM old.sqlite_sequence;";

// A database in memory with the latest schema, its pages the size of the history's, and what
// `keep_pinned` keeps of the history at `path`.
std::expected<sqlite::DatabasePtr, Error> kept_part(sqlite3* history, const std::filesystem::path& path,
                                                    bool keep_pinned) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite::DatabasePtr fresh(raw);
  if (opened != SQLITE_OK) return std::unexpected(sqlite::error(opened));
  sqlite3* db = fresh.get();
  const auto failed = [db] { return std::unexpected(sqlite::error(db)); };

  sqlite3_int64 page_size = 0;
  {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(history, "PRAGMA page_size", -1, &statement, nullptr);
    sqlite::StatementPtr owned(statement);
    if (!statement || sqlite3_step(statement) != SQLITE_ROW) return std::unexpected(sqlite::error(history));
    page_size = sqlite3_column_int64(statement, 0);
  }
  // A backup into a WAL database needs pages of the same size.
  const std::string setup = fmt::format("PRAGMA page_size = {}; PRAGMA user_version = {}", page_size, schema::kVersion);
  if (sqlite::exec(db, setup.c_str()) != SQLITE_OK) return failed();
  for (std::string_view migration : schema::kMigrations) {
    if (sqlite::exec(db, std::string(migration).c_str()) != SQLITE_OK) return failed();
  }

  {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "ATTACH ?1 AS old", -1, &statement, nullptr);
    sqlite::StatementPtr attach(statement);
    if (!statement) return failed();
    const std::string name = path.string();
    sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_DONE) return failed();
  }
  // One read of the history: the kept rows and the counters from the same snapshot.
  const std::string copy = std::string("BEGIN;") + (keep_pinned ? kCopyKept : "") + kCopyCounters + "COMMIT;";
  if (sqlite::exec(db, copy.c_str()) != SQLITE_OK) {
    auto failure = sqlite::error(db);
    sqlite::exec(db, "ROLLBACK; DETACH old");
    return std::unexpected(std::move(failure));
  }
  if (sqlite::exec(db, "DETACH old") != SQLITE_OK) return failed();
  return fresh;
}

}  // namespace

std::expected<void, Error> Store::replace_with_kept(bool keep_pinned) {
  if (!path_) return std::unexpected(sqlite::error("an in-memory history is cleared in place"));
  sqlite3* db = db_.get();
  auto fresh = kept_part(db, *path_, keep_pinned);
  if (!fresh) return std::unexpected(fresh.error());
  // The checkpoint that cuts the file runs on a thread of its own (see purge_slice): one by the
  // loop's connection after a commit would take that time from the loop.
  sqlite3_wal_autocheckpoint(db, 0);
  auto replaced = even_on_a_full_disk([&]() -> std::expected<void, Error> {
    // One write transaction: a kill leaves the history as it was or as it is now, never between.
    std::unique_ptr<sqlite3_backup, FinishBackup> backup(sqlite3_backup_init(db, "main", fresh->get(), "main"));
    if (!backup) return std::unexpected(sqlite::error(db));
    const int stepped = sqlite3_backup_step(backup.get(), -1);
    const int finished = sqlite3_backup_finish(backup.release());
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) return std::unexpected(sqlite::error(db));
    return {};
  });
  if (!replaced) {
    sqlite3_wal_autocheckpoint(db, kWalAutocheckpointPages);
    return replaced;
  }
  cutting_ = BackgroundCheckpoint::start(*path_);
  return {};
}

}  // namespace mirrel::daemon
