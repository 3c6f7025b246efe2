// The history's operations: each change is committed in the database first, then mirrored in
// the entry list kept in memory, so a failed write leaves both as they were.
#include "mirrel_daemon/history/store.hpp"

#include <algorithm>
#include <chrono>

#include "base/fold_case.hpp"
#include "mirrel_daemon/content/preview.hpp"
#include "base/log_target.hpp"
#include "mirrel_daemon/history/disk_reserve.hpp"
#include "mirrel_daemon/history/sqlite_support.hpp"

namespace mirrel::daemon {
namespace {

using ipc::protocol::EntryInfo;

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

}  // namespace

std::expected<Store::Added, Error> Store::add(const Content& content, std::optional<std::string> source,
                                              bool deduplicate, std::uint64_t max_entries) {
  sqlite3* db = db_.get();
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  const std::string_view kind = content_type_name(content.kind);
  const std::int64_t digest = digest_of(content);
  const std::int64_t now = unix_now();
  const std::uint64_t order = next_order_;

  std::optional<std::uint64_t> same;
  if (deduplicate) {
    sqlite::Use use(statements_.find_same.get());
    use.bind(1, digest).bind_text(2, kind).bind_text(3, content.mime_type).bind_blob(4, content.bytes);
    const int rc = use.step();
    if (rc == SQLITE_ROW) {
      const auto id = static_cast<std::uint64_t>(use.int64(0));
      if (order_of_.contains(id)) same = id;
    } else if (rc != SQLITE_DONE) {
      return std::unexpected(sqlite::error(db));
    }
  }

  std::uint64_t id = 0;
  std::string preview;
  if (same) {
    if (auto moved = write_move(*same, order, now, source); !moved) return std::unexpected(moved.error());
    id = *same;
  } else {
    preview = preview_of(content);
    sqlite::Use use(statements_.insert.get());
    use.bind(1, as_sql(order)).bind_text(2, kind).bind_text(3, content.mime_type);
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
  }

  std::vector<std::uint64_t> dropped = beyond_limit(max_entries, size() + (same ? 0 : 1), id);
  if (auto deleted = delete_rows(dropped); !deleted) return std::unexpected(deleted.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());

  ++next_order_;
  if (same) {
    mirror_move(id, order, now, std::move(source));
  } else {
    by_order_.emplace(order, EntryInfo{id, std::move(preview), std::string(kind), content.bytes.size(),
                                       shown_time(now), false, std::move(source)});
    order_of_[id] = order;
  }
  for (std::uint64_t gone : dropped) forget(gone);
  return Added{*find(id), !same, std::move(dropped)};
}

std::vector<EntryInfo> Store::history(std::uint64_t limit) const {
  std::vector<EntryInfo> entries;
  for (auto it = by_order_.rbegin(); it != by_order_.rend() && (limit == 0 || entries.size() < limit); ++it) {
    entries.push_back(it->second);
  }
  return entries;
}

std::vector<EntryInfo> Store::pinned() const {
  std::vector<EntryInfo> entries;
  for (auto it = by_order_.rbegin(); it != by_order_.rend(); ++it) {
    if (it->second.pinned) entries.push_back(it->second);
  }
  return entries;
}

const EntryInfo* Store::find(std::uint64_t id) const {
  const auto order = order_of_.find(id);
  if (order == order_of_.end()) return nullptr;
  const auto entry = by_order_.find(order->second);
  return entry == by_order_.end() ? nullptr : &entry->second;
}

std::size_t Store::pinned_count() const {
  return static_cast<std::size_t>(
      std::count_if(by_order_.begin(), by_order_.end(), [](const auto& item) { return item.second.pinned; }));
}

std::expected<std::optional<Content>, Error> Store::content(std::uint64_t id) const {
  if (!order_of_.contains(id)) return std::nullopt;
  sqlite::Use use(statements_.read_content.get());
  use.bind(1, as_sql(id));
  const int rc = use.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(sqlite::error(db_.get()));
  const ContentKind kind = use.text(0) == content_type_name(ContentKind::Image) ? ContentKind::Image : ContentKind::Text;
  std::string mime_type(use.text(1));
  // Read straight into our string rather than through SQLite's own copy of the whole value.
  auto bytes = sqlite::read_blob(db_.get(), {"contents", "content", as_sql(id)});
  if (!bytes) return std::unexpected(bytes.error());
  return Content{kind, std::move(mime_type), std::move(*bytes)};
}

std::expected<bool, Error> Store::touch(std::uint64_t id) {
  if (!order_of_.contains(id)) return false;
  const std::int64_t now = unix_now();
  // One statement: SQLite commits it as its own transaction before step returns.
  if (auto moved = write_move(id, next_order_, now, std::nullopt); !moved) return std::unexpected(moved.error());
  mirror_move(id, next_order_, now, std::nullopt);
  ++next_order_;
  return true;
}

std::expected<bool, Error> Store::set_pinned(std::uint64_t id, bool pinned) {
  const auto order = order_of_.find(id);
  if (order == order_of_.end()) return false;
  sqlite::Use use(statements_.set_pinned.get());
  use.bind(1, pinned ? 1 : 0).bind(2, as_sql(id));
  if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  by_order_.at(order->second).pinned = pinned;
  return true;
}

std::expected<bool, Error> Store::remove(std::uint64_t id) {
  if (!order_of_.contains(id)) return false;
  if (auto deleted = even_on_a_full_disk([&] { return delete_rows({id}); }); !deleted) {
    return std::unexpected(deleted.error());
  }
  forget(id);
  return true;
}

std::expected<std::vector<std::uint64_t>, Error> Store::clear(bool keep_pinned) {
  std::vector<std::uint64_t> removed;
  for (auto it = by_order_.rbegin(); it != by_order_.rend(); ++it) {
    if (!keep_pinned || !it->second.pinned) removed.push_back(it->second.id);
  }
  if (removed.empty()) return removed;
  const char* sql = keep_pinned ? "DELETE FROM entries WHERE pinned = 0" : "DELETE FROM entries";
  auto deleted = even_on_a_full_disk([&]() -> std::expected<void, Error> {
    if (sqlite::exec(db_.get(), sql) != SQLITE_OK) return std::unexpected(sqlite::error(db_.get()));
    return {};
  });
  if (!deleted) return std::unexpected(deleted.error());
  for (std::uint64_t id : removed) forget(id);
  return removed;
}

std::expected<std::vector<std::uint64_t>, Error> Store::trim(std::uint64_t max_entries) {
  std::vector<std::uint64_t> dropped = beyond_limit(max_entries, size(), std::nullopt);
  if (dropped.empty()) return dropped;
  auto tx = sqlite::Transaction::begin(db_.get());
  if (!tx) return std::unexpected(tx.error());
  if (auto deleted = delete_rows(dropped); !deleted) return std::unexpected(deleted.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  for (std::uint64_t id : dropped) forget(id);
  return dropped;
}

std::expected<std::vector<EntryInfo>, Error> Store::search(std::string_view query, std::uint64_t limit) const {
  if (query.empty()) return history(limit);
  const std::string folded = base::fold_case(query);
  // The kind is tested before the content so an image's blob is never read for a text search.
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db_.get(),
                     "SELECT id FROM entries"
                     " WHERE fold_contains(source, ?1)"
                     " OR (kind = 'text' AND fold_contains((SELECT content FROM contents WHERE id = entries.id), ?1))"
                     " OR (kind = 'image' AND fold_contains(preview, ?1))"
                     " ORDER BY seq DESC LIMIT ?2",
                     -1, &raw, nullptr);
  StatementPtr statement(raw);
  if (!statement) return std::unexpected(sqlite::error(db_.get()));
  sqlite::Use use(statement.get());
  use.bind_text(1, folded).bind(2, limit == 0 ? -1 : as_sql(limit));  // a negative LIMIT is none
  std::vector<EntryInfo> found;
  int rc = SQLITE_OK;
  while ((rc = use.step()) == SQLITE_ROW) {
    if (const EntryInfo* entry = find(static_cast<std::uint64_t>(use.int64(0)))) found.push_back(*entry);
  }
  if (rc != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  return found;
}

std::vector<std::uint64_t> Store::beyond_limit(std::uint64_t max_entries, std::size_t count,
                                               std::optional<std::uint64_t> keep) const {
  std::vector<std::uint64_t> victims;
  if (max_entries == 0 || count <= max_entries) return victims;
  const std::uint64_t excess = count - max_entries;
  for (const auto& [order, entry] : by_order_) {  // oldest first
    if (victims.size() == excess) break;
    if (entry.pinned || entry.id == keep) continue;
    victims.push_back(entry.id);
  }
  return victims;
}

std::expected<void, Error> Store::delete_rows(const std::vector<std::uint64_t>& ids) {
  for (std::uint64_t id : ids) {
    sqlite::Use use(statements_.remove.get());
    use.bind(1, as_sql(id));
    if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  }
  return {};
}

std::expected<void, Error> Store::write_move(std::uint64_t id, std::uint64_t order, std::int64_t unix_seconds,
                                             const std::optional<std::string>& source) {
  sqlite::Use use(statements_.move_to_top.get());
  use.bind(1, as_sql(order)).bind(2, unix_seconds);
  if (source) {
    use.bind_text(3, *source);
  } else {
    use.bind_null(3);
  }
  use.bind(4, as_sql(id));
  if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db_.get()));
  return {};
}

std::expected<void, Error> Store::even_on_a_full_disk(
    const std::function<std::expected<void, Error>()>& removal) {
  sqlite3* db = db_.get();
  const auto disk_full = [db] { return (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_FULL; };
  auto done = removal();
  if (done || !path_ || !disk_full()) return done;
  // The removal's pages (and the WAL frames of its overwritten contents) go where the reserve was.
  if (release_reserve(*path_)) done = removal();
  if (!done && disk_full()) {
    // Too large for the reserve: freed pages are left as they are rather than overwritten, and a
    // VACUUM, which writes only what is left, drops them from the file.
    sqlite::exec(db, "PRAGMA secure_delete = FAST");
    done = removal();
    sqlite::exec(db, "PRAGMA secure_delete = ON");
    if (done && sqlite::exec(db, "PRAGMA temp_store = MEMORY; VACUUM; PRAGMA temp_store = DEFAULT") != SQLITE_OK) {
      sqlite::exec(db, "PRAGMA temp_store = DEFAULT");
      base::log_to_target(spdlog::level::warn, "mirrel::daemon::store",
                          "the disk is full: removed entries are gone from the history, but their bytes stay in the "
                          "database's free pages until new entries take their place");
    }
  }
  if (done) keep_reserve(*path_);
  return done;
}

void Store::mirror_move(std::uint64_t id, std::uint64_t order, std::int64_t unix_seconds,
                        std::optional<std::string> source) {
  auto node = by_order_.extract(order_of_.at(id));
  node.key() = order;
  node.mapped().timestamp = shown_time(unix_seconds);
  if (source) node.mapped().source = std::move(source);
  by_order_.insert(std::move(node));
  order_of_[id] = order;
}

void Store::forget(std::uint64_t id) {
  const auto order = order_of_.find(id);
  if (order == order_of_.end()) return;
  by_order_.erase(order->second);
  order_of_.erase(order);
}

}  // namespace mirrel::daemon
