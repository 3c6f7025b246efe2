// The history database's schema, as the migrations that build it from version to version.
#pragma once

#include <array>
#include <string_view>

namespace mirrel::daemon::schema {

// Migration i takes a database from version i (PRAGMA user_version) to i + 1; version 0 is an
// empty file. A migration is never edited once released: a change of schema is a new entry.
inline constexpr std::array<std::string_view, 5> kMigrations{
    // Version 1.
    // - AUTOINCREMENT keeps every id ever given in sqlite_sequence, so ids are not reused after
    //   the newest entry is deleted, nor after a restart.
    // - `seq` orders the history (larger is newer): moving an entry to the top gives it a new
    //   `seq` and keeps its id.
    // - `digest` (FNV-1a of kind, type and bytes) finds duplicate candidates through its index;
    //   the bytes themselves are compared in SQL.
    // - `timestamp` is Unix seconds, shown in local time when read, so a change of time zone
    //   shows correctly.
    // - `content` is the last column: SQLite reads a row's columns in order, and a large blob
    //   spills onto overflow pages that loading the entry list would otherwise walk through.
    R"sql(
      CREATE TABLE entries (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        seq INTEGER NOT NULL UNIQUE,
        kind TEXT NOT NULL CHECK (kind IN ('text', 'image')),
        mime_type TEXT NOT NULL,
        size INTEGER NOT NULL,
        digest INTEGER NOT NULL,
        preview TEXT NOT NULL,
        timestamp INTEGER NOT NULL,
        pinned INTEGER NOT NULL DEFAULT 0,
        source TEXT,
        content BLOB NOT NULL
      );
      CREATE INDEX entries_digest ON entries (digest);
    )sql",
    // Version 2.
    // - The bytes move to a table of their own, keyed by the entry's id: SQLite rewrites a whole
    //   row on every UPDATE, so moving a 20 MB image to the top (a `select`, a re-copy) or
    //   pinning it rewrote those 20 MB, and held them twice in memory while doing so.
    // - The trigger removes the bytes with their entry, whichever statement deletes it.
    R"sql(
      CREATE TABLE contents (
        id INTEGER PRIMARY KEY,
        content BLOB NOT NULL
      );
      INSERT INTO contents (id, content) SELECT id, content FROM entries;
      ALTER TABLE entries DROP COLUMN content;
      CREATE TRIGGER entries_delete_content AFTER DELETE ON entries BEGIN
        DELETE FROM contents WHERE id = old.id;
      END;
    )sql",
    // Version 3: every request answered through an index, none holding the list in memory.
    // - Partial indexes on `seq` for the pinned entries (list_pinned) and the unpinned ones (the
    //   oldest dropped beyond max_entries), and on the unpinned entries' age (max_age_days).
    // - `search_text` keeps each entry's text (an image's preview) and source folded as search
    //   folds them (see search_index.hpp), under its id, with a trigram index on them. The folding
    //   is ours, not SQLite's, so the tokenizer keeps case. `detail = none`: the index only has to
    //   name candidates, the rule decides on each; positions would double its size.
    // - Texts over 256 KiB keep only their source in `search_text` (no text): search tests each of
    //   them, found through `entries_long_texts`, on its content.
    // - `search_terms` lists the index's trigrams, which one- and two-character queries look up.
    // - The store fills `search_text` for the entries already there, in the same transaction.
    R"sql(
      CREATE INDEX entries_pinned ON entries (seq) WHERE pinned = 1;
      CREATE INDEX entries_unpinned ON entries (seq) WHERE pinned = 0;
      CREATE INDEX entries_unpinned_age ON entries (timestamp) WHERE pinned = 0;
      CREATE INDEX entries_long_texts ON entries (seq) WHERE kind = 'text' AND size > 262144;
      CREATE VIRTUAL TABLE search_text USING fts5 (
        text, source, tokenize = 'trigram case_sensitive 1', detail = none
      );
      CREATE VIRTUAL TABLE search_terms USING fts5vocab (search_text, instance);
      CREATE TRIGGER entries_delete_search AFTER DELETE ON entries BEGIN
        DELETE FROM search_text WHERE rowid = old.id;
      END;
    )sql",
    // Version 4: the number of entries kept in a row of its own, so a start need not count a
    // million rows; the triggers keep it, whichever statement adds or deletes an entry.
    R"sql(
      CREATE TABLE entry_count (n INTEGER NOT NULL);
      INSERT INTO entry_count (n) SELECT count(*) FROM entries;
      CREATE TRIGGER entries_count_insert AFTER INSERT ON entries BEGIN
        UPDATE entry_count SET n = n + 1;
      END;
      CREATE TRIGGER entries_count_delete AFTER DELETE ON entries BEGIN
        UPDATE entry_count SET n = n - 1;
      END;
    )sql",
    // Version 5: an image entry's small picture (PNG), made once when the image is recorded. The
    // trigger removes it with its entry, whichever statement deletes the entry, so a removed
    // image leaves no picture of itself behind either.
    R"sql(
      CREATE TABLE thumbnails (
        id INTEGER PRIMARY KEY,
        png BLOB NOT NULL
      );
      CREATE TRIGGER entries_delete_thumbnail AFTER DELETE ON entries BEGIN
        DELETE FROM thumbnails WHERE id = old.id;
      END;
    )sql",
};

/// The search index's tables as the latest migration makes them: clearing the history drops them
/// and makes them anew, which frees every page they had at once.
inline constexpr std::string_view kSearchTables = R"sql(
      CREATE VIRTUAL TABLE search_text USING fts5 (
        text, source, tokenize = 'trigram case_sensitive 1', detail = none
      );
      CREATE VIRTUAL TABLE search_terms USING fts5vocab (search_text, instance);
)sql";

/// The version this build writes; a database above it is from a newer build.
inline constexpr int kVersion = static_cast<int>(kMigrations.size());

}  // namespace mirrel::daemon::schema
