// History search through the trigram index: the texts it keeps, and the queries that find
// candidates in it. The rule itself (fold_case on both sides, then a substring test) decides on
// each candidate, so the results are exactly those of testing every entry.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::daemon::search_index {

/// What the index keeps of an entry's text (its whole text, or an image's preview) or source:
/// `needle(text)` followed by "ZZ". fold_case never leaves an upper-case ASCII letter, so no
/// needle contains one: "ZZ" cannot be part of a match, and it gives every character of the text
/// two characters after it, so each occurrence of a one- or two-character needle begins a trigram.
std::string indexed(std::string_view text);

/// `query` as it is looked for in indexed texts: folded, each NUL byte as "Y" (the tokenizer ends
/// a text at a NUL; "Y", like "Z", is never in a folded text).
std::string needle(std::string_view query);

/// Texts longer than this (in bytes) are not indexed, only their source: folding and indexing a
/// 16 MiB text as it is copied would cost several times its size in memory. Search tests each of
/// them, folding it as it is read.
inline constexpr std::uint64_t kLongestIndexed = 262144;

/// Registers the SQL function search uses on long texts on `db`; SQLite's result code.
int register_functions(sqlite3* db);

/// Adds entry `id`'s row to the index: its text (nothing for a long text) and source.
std::expected<void, Error> add(sqlite3* db, std::int64_t id, std::optional<std::string_view> text,
                               const std::optional<std::string>& source);

/// Gives entry `id` the source `source` in the index, when it has another one.
std::expected<void, Error> set_source(sqlite3* db, std::int64_t id, std::string_view source);

/// The entries whose indexed text or source contains `needle(query)`, newest first, at most
/// `limit` (0: all); every entry for an empty query.
std::expected<std::vector<ipc::protocol::EntryInfo>, Error> search(sqlite3* db, std::string_view query,
                                                                   std::uint64_t limit);

}  // namespace mirrel::daemon::search_index
