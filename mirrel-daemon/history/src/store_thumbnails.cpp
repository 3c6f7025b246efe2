// Entries' small pictures, kept beside them and removed with them (see the schema's version 5).
#include <fmt/format.h>

#include "mirrel_daemon/history/entry_rows.hpp"
#include "mirrel_daemon/history/sqlite_support.hpp"
#include "mirrel_daemon/history/store.hpp"

namespace mirrel::daemon {

std::expected<bool, Error> Store::set_thumbnail(std::uint64_t id, std::string_view png) {
  if (png.size() > ipc::protocol::kMaxThumbnailBytes) {
    return std::unexpected(
        sqlite::error(fmt::format("a picture of {} bytes is longer than a picture may be", png.size())));
  }
  // Through the entry's row: a picture made for an entry removed meanwhile finds none, and is
  // never written.
  auto statement = entry_rows::prepare(
      db_.get(), "INSERT OR REPLACE INTO thumbnails (id, png) SELECT id, ?2 FROM entries WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  sqlite::Use use(statement->get());
  use.bind(1, static_cast<std::int64_t>(id)).bind_blob(2, png);
  if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  return sqlite3_changes(db_.get()) > 0;
}

std::expected<std::optional<std::string>, Error> Store::thumbnail(std::uint64_t id) const {
  auto statement = entry_rows::prepare(db_.get(), "SELECT png FROM thumbnails WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  sqlite::Use use(statement->get());
  use.bind(1, static_cast<std::int64_t>(id));
  const int rc = use.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(sqlite::error(db_.get()));
  return std::string(use.blob(0));
}

}  // namespace mirrel::daemon
