// History entries read from rows of the `entries` table.
#include "mirrel_daemon/history/entry_rows.hpp"

#include <chrono>
#include <string>

#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/history/sqlite_support.hpp"

namespace mirrel::daemon::entry_rows {
namespace {

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* data = sqlite3_column_text(statement, column);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

ipc::protocol::EntryInfo read(sqlite3_stmt* statement) {
  ipc::protocol::EntryInfo entry;
  entry.id = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
  entry.preview = column_text(statement, 1);
  entry.content_type = column_text(statement, 2);
  entry.size = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 3));
  entry.timestamp =
      local_timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(sqlite3_column_int64(statement, 4))));
  entry.pinned = sqlite3_column_int64(statement, 5) != 0;
  if (sqlite3_column_type(statement, 6) != SQLITE_NULL) entry.source = column_text(statement, 6);
  return entry;
}

std::expected<std::vector<ipc::protocol::EntryInfo>, Error> collect(sqlite3* db, sqlite3_stmt* statement) {
  std::vector<ipc::protocol::EntryInfo> entries;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) entries.push_back(read(statement));
  if (rc != SQLITE_DONE) return std::unexpected(sqlite::error(db));
  return entries;
}

std::expected<Statement, Error> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK || !statement) return std::unexpected(sqlite::error(db));
  return statement;
}

}  // namespace mirrel::daemon::entry_rows
