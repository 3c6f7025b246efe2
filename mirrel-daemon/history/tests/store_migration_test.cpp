// Histories written by earlier versions open with everything in them and the search index built;
// a migration killed midway leaves the history as it was, to be migrated at the next start.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/history/store_schema.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/temp_dir.hpp"

using mirrel::daemon::Content;
using mirrel::daemon::Store;
using mirrel::ipc::protocol::EntryInfo;
namespace fs = std::filesystem;
namespace schema = mirrel::daemon::schema;

namespace {

void run_sql(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

std::int64_t number(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  const std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// The schema of `version` with `count` entries "entry <i> Wörter" (id 10 + i, the last pinned,
// each from "Editor"), and an image of id 5 under them all, as that version wrote them.
std::string old_history(int version, int count) {
  std::string sql;
  for (int v = 0; v < version; ++v) sql += schema::kMigrations[static_cast<std::size_t>(v)];
  const bool own_contents = version >= 2;
  const auto row = [&](int id, int seq, const char* kind, const char* mime, const std::string& preview,
                       const std::string& content_sql, bool pinned, const char* source) {
    std::string out = fmt::format(
        "INSERT INTO entries (id, seq, kind, mime_type, size, digest, preview, timestamp, pinned, source{}) VALUES "
        "({}, {}, '{}', '{}', 9, 0, '{}', {}, {}, {}{});",
        own_contents ? "" : ", content", id, seq, kind, mime, preview, 1700000000 + seq, pinned ? 1 : 0, source,
        own_contents ? "" : ", " + content_sql);
    if (own_contents) out += fmt::format("INSERT INTO contents (id, content) VALUES ({}, {});", id, content_sql);
    // From version 3 the store keeps each entry's folded text (an image's preview) and source in
    // the search index, each followed by "ZZ".
    if (version >= 3) {
      std::string folded = preview;
      for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const auto o = folded.find("Ö"); o != std::string::npos) folded.replace(o, 2, "ö");
      out += fmt::format("INSERT INTO search_text (rowid, text, source) VALUES ({}, '{}ZZ', {});", id, folded,
                         std::string_view(source) == "NULL" ? "NULL" : "'editorZZ'");
    }
    return out;
  };
  sql += "BEGIN;";
  sql += row(5, 1, "image", "image/png", "image/png, 4 B", "x'89504e47'", false, "NULL");
  for (int i = 0; i < count; ++i) {
    const std::string text = fmt::format("entry {} Wörter", i);
    sql += row(10 + i, 2 + i, "text", "text/plain;charset=utf-8", text, "'" + text + "'", i + 1 == count, "'Editor'");
  }
  sql += fmt::format("COMMIT; PRAGMA user_version = {};", version);
  return sql;
}

class StoreMigration : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "history.sqlite3"; }
  void make(int version, int count) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path().string() + suffix, ignored);
    run_sql(path(), old_history(version, count));
  }
  test_support::TempDir dir_;
};

std::vector<std::uint64_t> ids_of(const std::vector<EntryInfo>& entries) {
  std::vector<std::uint64_t> ids;
  for (const EntryInfo& e : entries) ids.push_back(e.id);
  return ids;
}

TEST_F(StoreMigration, EveryEarlierVersionOpensWithItsEntriesAndASearchIndex) {
  for (int version = 1; version < schema::kVersion; ++version) {
    SCOPED_TRACE(fmt::format("from version {}", version));
    make(version, 3);
    test_support::LogCapture logs;
    {
      auto store = Store::open(path());
      ASSERT_TRUE(store.has_value()) << store.error().message();
      EXPECT_EQ(store->size(), 4u);
      EXPECT_EQ(ids_of(store->history(0).value()), (std::vector<std::uint64_t>{12, 11, 10, 5}));
      EXPECT_EQ(ids_of(store->pinned().value()), std::vector<std::uint64_t>{12});
      EXPECT_EQ(store->content(11).value(), Content::text("entry 1 Wörter"));
      EXPECT_EQ(store->content(5).value(), Content::image("image/png", "\x89PNG"));
      using Ids = std::vector<std::uint64_t>;
      const std::pair<const char*, Ids> searches[] = {
          {"WÖRTER", {12, 11, 10}}, {"Ö", {12, 11, 10}}, {"1 W", {11}}, {"editor", {12, 11, 10}}, {"png", {5}}};
      for (const auto& [query, expected] : searches) {
        SCOPED_TRACE(query);
        auto found = store->search(query, 0);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        EXPECT_EQ(ids_of(*found), expected);
      }
      auto added = store->add(Content::text("new"), "Kate", true, 0);
      ASSERT_TRUE(added.has_value());
      EXPECT_GT(added->entry.id, 12u);
    }
    EXPECT_EQ(number(path(), "PRAGMA user_version"), schema::kVersion);
    EXPECT_EQ(number(path(), "SELECT count(*) FROM search_text"), 5);
    bool logged = false;
    for (const auto& record : logs.records()) {
      logged |= record.level == spdlog::level::info && record.message.find("search index") != std::string::npos;
    }
    // Only a history from before the index has it built at the upgrade.
    EXPECT_EQ(logged, version < 3);
  }
}

// The index is built in the migration's one transaction: SIGKILL in the middle of it loses
// nothing, and the next open migrates from the start.
TEST_F(StoreMigration, AMigrationKilledMidwayIsDoneAgainAtTheNextOpen) {
  constexpr int kEntries = 3500;
  make(2, kEntries);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = Store::open(path(), [](std::uint64_t done, std::uint64_t) {
      if (done >= 2000) ::kill(::getpid(), SIGKILL);
    });
    _exit(store ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the migration was not killed";
  EXPECT_EQ(number(path(), "PRAGMA user_version"), 2);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto store =
      Store::open(path(), [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(store.has_value()) << store.error().message();
  EXPECT_EQ(store->size(), kEntries + 1u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, kEntries + 1u);
  EXPECT_EQ(progress.back().second, kEntries + 1u);
  auto found = store->search("entry 3499 ", 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(ids_of(*found), std::vector<std::uint64_t>{10 + 3499});
  EXPECT_EQ(store->search("wörter", 0).value().size(), kEntries + 0u);
}

// Nothing of the history is kept in memory: what the database holds is what every request sees,
// even when it was changed beside the store.
TEST_F(StoreMigration, TheDatabaseIsTheHistory) {
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value()) << store.error().message();
  const auto a = store->add(Content::text("a"), {}, true, 0)->entry;
  const auto b = store->add(Content::text("b"), {}, true, 0)->entry;
  run_sql(path(), fmt::format("UPDATE entries SET pinned = 1, seq = 100 WHERE id = {}", a.id));
  EXPECT_EQ(ids_of(store->history(0).value()), (std::vector<std::uint64_t>{a.id, b.id}));
  EXPECT_EQ(ids_of(store->pinned().value()), std::vector<std::uint64_t>{a.id});
  EXPECT_TRUE(store->find(a.id).value()->pinned);
  EXPECT_EQ(store->pinned_count().value(), 1u);
  // A new entry goes above the one moved there.
  const auto c = store->add(Content::text("c"), {}, true, 0)->entry;
  EXPECT_EQ(store->history(1).value().at(0).id, c.id);
  run_sql(path(), fmt::format("DELETE FROM entries WHERE id = {}", b.id));
  EXPECT_EQ(store->find(b.id).value(), std::nullopt);
  EXPECT_EQ(store->touch(b.id), false);
}

}  // namespace

namespace {

// history.max_age_days: unpinned entries dated more than that many days ago go, oldest first, in
// rounds of at most the count asked; pinned ones stay, and 0 keeps everything.
TEST(StoreRetention, DropsUnpinnedEntriesOlderThanTheAgeInRounds) {
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store.has_value());
  constexpr std::int64_t kDay = 86'400;
  std::int64_t now = 1'800'000'000;
  store->set_clock([&now] { return now; });
  std::vector<std::uint64_t> old;
  for (int days_ago : {40, 35, 31, 29, 1}) {
    now = 1'800'000'000 - days_ago * kDay;
    old.push_back(store->add(Content::text(fmt::format("{} days ago", days_ago)), {}, true, 0)->entry.id);
  }
  ASSERT_EQ(store->set_pinned(old[1], true), true);  // 35 days old, pinned
  now = 1'800'000'000;
  // Re-copied today: no longer old.
  ASSERT_TRUE(store->add(Content::text("31 days ago"), {}, true, 0));

  EXPECT_EQ(store->trim_by_age(0, 100).value(), std::vector<std::uint64_t>{});
  EXPECT_EQ(store->trim_by_age(30, 100).value(), std::vector<std::uint64_t>{old[0]});
  EXPECT_EQ(store->size(), 4u);
  EXPECT_EQ(store->trim_by_age(1, 1).value(), std::vector<std::uint64_t>{old[3]});  // a round of one
  EXPECT_EQ(store->trim_by_age(1, 1).value(), std::vector<std::uint64_t>{});        // exactly one day: kept
  EXPECT_EQ(ids_of(store->history(0).value()), (std::vector<std::uint64_t>{old[2], old[4], old[1]}));
  EXPECT_EQ(store->trim_by_age(UINT64_MAX, 100).value(), std::vector<std::uint64_t>{});
}

}  // namespace
