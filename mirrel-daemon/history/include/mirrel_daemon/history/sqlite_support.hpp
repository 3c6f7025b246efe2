// Small owners over SQLite's C interface: its failures as our error, a statement in use, and a
// transaction that rolls back unless committed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "mirrel/error.hpp"

namespace mirrel::daemon::sqlite {

/// The connection's last failure as `Io`, with SQLite's message.
Error error(sqlite3* db);
/// A result code's failure as `Io`, for when no connection holds the message.
Error error(int result_code);
/// `Io` with a text of our own about the database.
Error error(std::string_view text);

/// One run of a prepared statement: bindings are set, the statement stepped, and at the end it is
/// reset and its bindings cleared so the next run starts clean. Values read from it are valid
/// until the next step.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use();

  Use& bind(int index, std::int64_t value);
  Use& bind_text(int index, std::string_view value);
  Use& bind_blob(int index, std::string_view value);
  /// A blob of `size` zero bytes that SQLite stores without ever holding it in memory; the
  /// bytes are then written with `write_blob`.
  Use& bind_zeroblob(int index, std::uint64_t size);
  Use& bind_null(int index);

  /// SQLITE_ROW, SQLITE_DONE or a failure; the first failed binding, if any, instead of stepping.
  int step();

  std::int64_t int64(int column) const;
  std::string_view text(int column) const;
  std::string_view blob(int column) const;
  bool is_null(int column) const;

 private:
  Use& check(int result_code);

  sqlite3_stmt* statement_;
  int bind_failure_ = SQLITE_OK;
};

/// One cell of a table, for reading or writing a large value in pieces.
struct Cell {
  const char* table;
  const char* column;
  std::int64_t rowid;
};
/// Writes `bytes` over the blob in `cell`, which holds exactly that many bytes already, a piece at
/// a time: a multi-megabyte value never has a second copy inside SQLite.
std::expected<void, Error> write_blob(sqlite3* db, Cell cell, std::string_view bytes);
/// The whole blob (or text) value of `cell`, read straight into the returned string.
std::expected<std::string, Error> read_blob(sqlite3* db, Cell cell);

/// Runs `sql` (one or more statements without results); the result code.
int exec(sqlite3* db, const char* sql);

/// A write transaction (BEGIN IMMEDIATE) rolled back when it ends without `commit`.
class Transaction {
 public:
  static std::expected<Transaction, Error> begin(sqlite3* db);
  /// Commits; on failure the transaction is rolled back when this owner ends.
  std::expected<void, Error> commit();

 private:
  struct RollBack {
    void operator()(sqlite3* db) const noexcept;
  };
  explicit Transaction(sqlite3* db) : open_(db) {}
  std::unique_ptr<sqlite3, RollBack> open_;
};

}  // namespace mirrel::daemon::sqlite
