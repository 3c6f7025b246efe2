// Owners for SQLite's connection and prepared statements. Their deleters are defined where
// sqlite3.h is included, so holding one does not pull SQLite's header into the holder's.
#pragma once

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace mirrel::daemon::sqlite {

/// Closes with `sqlite3_close_v2`, which waits for any statement still unfinalized.
struct CloseDatabase {
  void operator()(sqlite3* db) const noexcept;
};
/// Finalizes with `sqlite3_finalize`.
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const noexcept;
};

/// An open database connection.
using DatabasePtr = std::unique_ptr<sqlite3, CloseDatabase>;
/// A prepared statement.
using StatementPtr = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

}  // namespace mirrel::daemon::sqlite
