// Reading history entries out of the `entries` table, as the requests show them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/history/sqlite_owners.hpp"

namespace mirrel::daemon::entry_rows {

/// The columns `read` expects first in a row, in this order, for a query on `entries`.
inline constexpr const char* kColumns =
    "entries.id, entries.preview, entries.kind, entries.size, entries.timestamp, entries.pinned, entries.source";
inline constexpr int kColumnCount = 7;

/// The entry in the current row of `statement`, whose first columns are `kColumns`.
ipc::protocol::EntryInfo read(sqlite3_stmt* statement);

/// Steps `statement` to its end, collecting the entries of its rows.
std::expected<std::vector<ipc::protocol::EntryInfo>, Error> collect(sqlite3* db, sqlite3_stmt* statement);

/// A statement prepared for one use; nothing when SQLite refused it.
using Statement = sqlite::StatementPtr;
std::expected<Statement, Error> prepare(sqlite3* db, const char* sql);

}  // namespace mirrel::daemon::entry_rows
