// SQLite's results turned into our errors, and the connection, statement and transaction owners.
#include "mirrel_daemon/history/sqlite_support.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "mirrel_daemon/history/sqlite_owners.hpp"

namespace mirrel::daemon::sqlite {

void CloseDatabase::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
void FinalizeStatement::operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }

Error error(sqlite3* db) { return Error::io(ForeignError{"Sqlite", sqlite3_errmsg(db), std::nullopt, {}}); }

Error error(int result_code) {
  return Error::io(ForeignError{"Sqlite", sqlite3_errstr(result_code), std::nullopt, {}});
}

Error error(std::string_view text) { return Error::io(ForeignError{"Sqlite", std::string(text), std::nullopt, {}}); }

Use::~Use() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Use& Use::check(int result_code) {
  if (bind_failure_ == SQLITE_OK) bind_failure_ = result_code;
  return *this;
}

Use& Use::bind(int index, std::int64_t value) { return check(sqlite3_bind_int64(statement_, index, value)); }

// SQLITE_STATIC: the bound bytes belong to the caller and outlive this run.
Use& Use::bind_text(int index, std::string_view value) {
  return check(sqlite3_bind_text64(statement_, index, value.empty() ? "" : value.data(), value.size(), SQLITE_STATIC,
                                   SQLITE_UTF8));
}

// A null pointer would bind SQL NULL, so an empty blob is bound from a non-null one.
Use& Use::bind_blob(int index, std::string_view value) {
  return check(sqlite3_bind_blob64(statement_, index, value.empty() ? "" : value.data(), value.size(), SQLITE_STATIC));
}

Use& Use::bind_zeroblob(int index, std::uint64_t size) {
  return check(sqlite3_bind_zeroblob64(statement_, index, size));
}

Use& Use::bind_null(int index) { return check(sqlite3_bind_null(statement_, index)); }

int Use::step() {
  if (bind_failure_ != SQLITE_OK) return bind_failure_;
  return sqlite3_step(statement_);
}

std::int64_t Use::int64(int column) const { return sqlite3_column_int64(statement_, column); }

std::string_view Use::text(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
  if (data == nullptr) return {};
  return {reinterpret_cast<const char*>(data), size};
}

std::string_view Use::blob(int column) const {
  // The pointer first, then the size, as SQLite's documentation orders the calls.
  const void* data = sqlite3_column_blob(statement_, column);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
  if (data == nullptr) return {};
  return {static_cast<const char*>(data), size};
}

bool Use::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

namespace {

// Pieces of 1 MiB: SQLite passes each through its page cache, whose size is its own.
constexpr std::size_t kBlobPiece = std::size_t{1} << 20;

struct CloseBlob {
  void operator()(sqlite3_blob* blob) const noexcept { sqlite3_blob_close(blob); }
};
using BlobPtr = std::unique_ptr<sqlite3_blob, CloseBlob>;

std::expected<BlobPtr, Error> open_blob(sqlite3* db, Cell cell, bool write) {
  sqlite3_blob* raw = nullptr;
  const int rc = sqlite3_blob_open(db, "main", cell.table, cell.column, cell.rowid, write ? 1 : 0, &raw);
  BlobPtr blob(raw);
  if (rc != SQLITE_OK) return std::unexpected(error(db));
  return blob;
}

}  // namespace

std::expected<void, Error> write_blob(sqlite3* db, Cell cell, std::string_view bytes) {
  auto blob = open_blob(db, cell, true);
  if (!blob) return std::unexpected(blob.error());
  if (static_cast<std::size_t>(sqlite3_blob_bytes(blob->get())) != bytes.size()) {
    return std::unexpected(error("the blob to fill has another size"));
  }
  for (std::size_t at = 0; at < bytes.size(); at += kBlobPiece) {
    const std::size_t n = std::min(kBlobPiece, bytes.size() - at);
    if (sqlite3_blob_write(blob->get(), bytes.data() + at, static_cast<int>(n), static_cast<int>(at)) != SQLITE_OK) {
      return std::unexpected(error(db));
    }
  }
  return {};
}

std::expected<std::string, Error> read_blob(sqlite3* db, Cell cell) {
  auto blob = open_blob(db, cell, false);
  if (!blob) return std::unexpected(blob.error());
  std::string bytes(static_cast<std::size_t>(sqlite3_blob_bytes(blob->get())), '\0');
  for (std::size_t at = 0; at < bytes.size(); at += kBlobPiece) {
    const std::size_t n = std::min(kBlobPiece, bytes.size() - at);
    if (sqlite3_blob_read(blob->get(), bytes.data() + at, static_cast<int>(n), static_cast<int>(at)) != SQLITE_OK) {
      return std::unexpected(error(db));
    }
  }
  return bytes;
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

std::expected<Transaction, Error> Transaction::begin(sqlite3* db) {
  // IMMEDIATE takes the write lock at once, so a failure to get it shows here and not halfway.
  if (exec(db, "BEGIN IMMEDIATE") != SQLITE_OK) return std::unexpected(error(db));
  return Transaction(db);
}

std::expected<void, Error> Transaction::commit() {
  if (exec(open_.get(), "COMMIT") != SQLITE_OK) return std::unexpected(error(open_.get()));
  open_.release();
  return {};
}

void Transaction::RollBack::operator()(sqlite3* db) const noexcept {
  // Some failures (a full disk, for one) have already rolled the transaction back.
  if (sqlite3_get_autocommit(db) == 0) exec(db, "ROLLBACK");
}

}  // namespace mirrel::daemon::sqlite
