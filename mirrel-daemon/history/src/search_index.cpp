// Search: the newest entries tested first, then candidates from the trigram index.
#include "mirrel_daemon/history/search_index.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <string>

#include "base/fold_case.hpp"
#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/history/entry_rows.hpp"
#include "mirrel_daemon/history/sqlite_support.hpp"

namespace mirrel::daemon::search_index {
namespace {

using ipc::protocol::EntryInfo;

// A query wanting few results usually finds them among the newest entries (a letter is in nearly
// all of them); testing those first answers it without reading the index.
constexpr int kNewestFirst = 1000;
// Trigrams beyond these narrow the candidates little; the rule tests the whole needle anyway.
constexpr std::size_t kMostTrigrams = 16;

// The rule, on an entry's row of the index (?1 is the needle); a long text is folded as it is read.
constexpr std::string_view kRule =
    "(instr(search_text.text, ?1) > 0 OR instr(search_text.source, ?1) > 0 OR (search_text.text IS NULL AND"
    " long_text_contains((SELECT content FROM contents WHERE contents.id = entries.id), ?1)))";
// The long texts, which are candidates for every query (their index rows have no text).
constexpr std::string_view kLongTexts = "SELECT id FROM entries WHERE kind = 'text' AND size > 262144";
static_assert(kLongestIndexed == 262144, "the partial index entries_long_texts and kLongTexts say the same");

void long_text_contains(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  // The one place an exception of ours (an allocation failing) could reach SQLite's C frames.
  try {
    const auto bytes = [](sqlite3_value* value) {
      // The pointer first, then the size, as SQLite's documentation orders the calls.
      const void* data = sqlite3_value_blob(value);
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      return data == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
    };
    sqlite3_result_int(context, needle(bytes(args[0])).find(bytes(args[1])) != std::string::npos ? 1 : 0);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

std::int64_t sql_limit(std::uint64_t limit) { return limit == 0 ? -1 : static_cast<std::int64_t>(limit); }

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The needle's characters, each as its UTF-8 bytes (fold_case leaves valid UTF-8).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || !is_continuation(text[i])) {
      out.push_back(text.substr(start, i - start));
      start = i;
    }
  }
  return out;
}

// An FTS5 query asking for all (up to kMostTrigrams) of the needle's trigrams, each a quoted string.
std::string all_trigrams(const std::vector<std::string_view>& chars) {
  std::vector<std::string> trigrams;
  for (std::size_t i = 0; i + 3 <= chars.size() && trigrams.size() < kMostTrigrams; ++i) {
    std::string trigram;
    for (std::size_t k = i; k < i + 3; ++k) trigram += chars[k];
    if (std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end()) trigrams.push_back(std::move(trigram));
  }
  std::string query;
  for (const std::string& trigram : trigrams) {
    if (!query.empty()) query += " AND ";
    query += '"';
    for (char c : trigram) query += c == '"' ? std::string("\"\"") : std::string(1, c);
    query += '"';
  }
  return query;
}

// Runs `sql` with the needle as ?1 (unless empty), the limit as ?2, and text ?3 and blob ?4 when given.
std::expected<std::vector<EntryInfo>, Error> run(sqlite3* db, const std::string& sql, std::string_view needle,
                                                 std::uint64_t limit, std::string_view third = {},
                                                 std::string_view fourth = {}) {
  auto statement = entry_rows::prepare(db, sql.c_str());
  if (!statement) return std::unexpected(statement.error());
  sqlite::Use use(statement->get());
  if (!needle.empty()) use.bind_text(1, needle);
  use.bind(2, sql_limit(limit));
  if (!third.empty()) use.bind_text(3, third);
  if (!fourth.empty()) use.bind_blob(4, fourth);
  std::vector<EntryInfo> entries;
  int rc = SQLITE_OK;
  while ((rc = use.step()) == SQLITE_ROW) entries.push_back(entry_rows::read(statement->get()));
  if (rc != SQLITE_DONE) return std::unexpected(sqlite::error(db));
  return entries;
}

// The entries matching among the newest kNewestFirst, newest first, at most `limit`: the entries
// are read in order and the reading stops at the limit.
std::expected<std::vector<EntryInfo>, Error> newest_first(sqlite3* db, std::string_view needle, std::uint64_t limit) {
  // CROSS JOIN: SQLite keeps the order of the tables, reading the entries newest first by `seq`.
  const std::string sql = "SELECT " + std::string(entry_rows::kColumns) + ", " + std::string(kRule) +
                          " FROM entries CROSS JOIN search_text ON search_text.rowid = entries.id"
                          " ORDER BY entries.seq DESC";
  auto statement = entry_rows::prepare(db, sql.c_str());
  if (!statement) return std::unexpected(statement.error());
  sqlite::Use use(statement->get());
  use.bind_text(1, needle);
  std::vector<EntryInfo> entries;
  int rc = SQLITE_OK;
  for (int read = 0; read < kNewestFirst && entries.size() < limit && (rc = use.step()) == SQLITE_ROW; ++read) {
    if (use.int64(entry_rows::kColumnCount) != 0) entries.push_back(entry_rows::read(statement->get()));
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && rc != SQLITE_OK) return std::unexpected(sqlite::error(db));
  return entries;
}

}  // namespace

std::string needle(std::string_view query) {
  std::string folded = base::fold_case(query);
  std::replace(folded.begin(), folded.end(), '\0', 'Y');
  return folded;
}

std::string indexed(std::string_view text) { return needle(text) + "ZZ"; }

int register_functions(sqlite3* db) {
  // DIRECTONLY: a schema object (trigger, view) in a crafted database file cannot call it.
  return sqlite3_create_function_v2(db, "long_text_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                    nullptr, long_text_contains, nullptr, nullptr, nullptr);
}

std::expected<void, Error> add(sqlite3* db, std::int64_t id, std::optional<std::string_view> text,
                               const std::optional<std::string>& source) {
  auto statement = entry_rows::prepare(db, "INSERT INTO search_text (rowid, text, source) VALUES (?1, ?2, ?3)");
  if (!statement) return std::unexpected(statement.error());
  const std::string folded_text = text ? indexed(*text) : std::string();
  const std::string folded_source = source ? indexed(*source) : std::string();
  sqlite::Use use(statement->get());
  use.bind(1, id);
  if (text) {
    use.bind_text(2, folded_text);
  } else {
    use.bind_null(2);
  }
  if (source) {
    use.bind_text(3, folded_source);
  } else {
    use.bind_null(3);
  }
  if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db));
  return {};
}

std::expected<void, Error> set_source(sqlite3* db, std::int64_t id, std::string_view source) {
  // Only a source that changed: the index rewrites the whole row, text and all.
  auto statement = entry_rows::prepare(db, "UPDATE search_text SET source = ?1 WHERE rowid = ?2 AND source IS NOT ?1");
  if (!statement) return std::unexpected(statement.error());
  const std::string folded = indexed(source);
  sqlite::Use use(statement->get());
  use.bind_text(1, folded).bind(2, id);
  if (use.step() != SQLITE_DONE) return std::unexpected(sqlite::error(db));
  return {};
}

std::expected<std::vector<EntryInfo>, Error> search(sqlite3* db, std::string_view query, std::uint64_t limit) {
  const std::string columns = entry_rows::kColumns;
  if (query.empty()) {
    return run(db, "SELECT " + columns + " FROM entries ORDER BY seq DESC LIMIT ?2", "", limit);
  }
  const std::string wanted = needle(query);
  const std::string rule(kRule);
  if (limit > 0) {
    auto newest = newest_first(db, wanted, limit);
    if (!newest || newest->size() == limit) return newest;
  }
  const auto chars = characters(wanted);
  const std::string from =
      "SELECT " + columns + " FROM entries JOIN search_text ON search_text.rowid = entries.id WHERE entries.id IN (";
  const std::string then =
      " UNION " + std::string(kLongTexts) + ") AND " + rule + " ORDER BY entries.seq DESC LIMIT ?2";
  if (chars.size() >= 3) {
    return run(db, from + "SELECT rowid FROM search_text WHERE search_text MATCH ?3" + then, wanted, limit,
               all_trigrams(chars));
  }
  // One or two characters: every occurrence begins a trigram (see `indexed`), so the candidates are
  // the entries with a trigram starting with the needle. No character's UTF-8 has a 0xFF byte.
  return run(db, from + "SELECT doc FROM search_terms WHERE term >= ?3 AND term < ?4" + then, wanted, limit, wanted,
             wanted + "\xFF");
}

}  // namespace mirrel::daemon::search_index
