// What is removed from the history is gone from every file in its folder, read raw: the text, its
// folded form, its picture, and each of its index terms that no entry kept has. Also after a kill between a
// removal and its purge, and on a full disk; and a file carrying objects of another's making is
// refused as it is.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/fold_case.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/temp_dir.hpp"

using mirrel::daemon::Content;
using mirrel::daemon::Store;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "ZQXJ-secret-4711";
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kNow = 1'800'000'000;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> trigrams(std::string_view text) {
  std::set<std::string> out;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) out.emplace(text.substr(i, 3));
  return out;
}

std::string filler(int i) { return fmt::format("filler number {} about tea and kettles", i); }

// Every byte sequence that would give the marker away: the marker, its folded form, and the
// folded form's trigrams that none of the texts kept has.
std::vector<std::string> giveaways(const std::vector<std::string>& kept) {
  const std::string folded = base::fold_case(kMarker);
  std::vector<std::string> out{std::string(kMarker), folded};
  std::set<std::string> live;
  for (const auto& text : kept) live.merge(trigrams(base::fold_case(text)));
  for (const auto& trigram : trigrams(folded)) {
    if (!live.contains(trigram)) out.push_back(trigram);
  }
  return out;
}

// The giveaways found in any file of `folder`, as "file: bytes".
std::vector<std::string> found_in(const fs::path& folder, const std::vector<std::string>& kept) {
  std::vector<std::string> found;
  const auto wanted = giveaways(kept);
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string bytes = read_file(item.path());
    for (const auto& giveaway : wanted) {
      if (bytes.find(giveaway) != std::string::npos) {
        found.push_back(item.path().filename().string() + ": " + giveaway);
      }
    }
  }
  return found;
}

// The whole texts (the marker and its folded form) found in any file of `folder`.
std::vector<std::string> texts_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string bytes = read_file(item.path());
    for (const std::string& text : {std::string(kMarker), base::fold_case(kMarker)}) {
      if (bytes.find(text) != std::string::npos) found.push_back(item.path().filename().string() + ": " + text);
    }
  }
  return found;
}

// The daemon's loop: slices of the purge, each the least there is, until it is done; how many.
int purge_in_slices(Store& store) {
  int slices = 0;
  while (true) {
    ++slices;
    auto done = store.purge_slice(std::chrono::milliseconds(0));
    EXPECT_TRUE(done.has_value()) << done.error().message();
    if (!done || *done) return slices;
  }
}

class RemovalLeavesNothing : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "data"; }
  fs::path path() const { return folder() / "history.sqlite3"; }

  // Twenty fillers (the first pinned), the marker dated `marker_age_days` ago, twenty more.
  // Returns the marker's id.
  std::uint64_t fill(Store& store, std::int64_t marker_age_days = 0) {
    std::int64_t now = kNow - kDay;
    store.set_clock([&now] { return now; });
    for (int i = 0; i < 20; ++i) add(store, filler(i));
    EXPECT_TRUE(store.set_pinned(1, true));
    now = kNow - marker_age_days * kDay;
    const std::uint64_t marker = add(store, std::string(kMarker));
    // Its picture carries the marker too, and must leave with it.
    EXPECT_EQ(store.set_thumbnail(marker, "\x89PNG picture of " + std::string(kMarker)), true);
    now = kNow;
    for (int i = 20; i < 40; ++i) add(store, filler(i));
    store.set_clock([] { return kNow; });
    return marker;
  }
  std::uint64_t add(Store& store, const std::string& text, std::uint64_t max_entries = 0) {
    auto added = store.add(Content::text(text), std::string("Editor"), true, max_entries);
    EXPECT_TRUE(added.has_value()) << added.error().message();
    if (added) kept_.push_back(text);
    return added ? added->entry.id : 0;
  }
  // The texts of the entries left in `store`.
  std::vector<std::string> left(const Store& store) const {
    std::vector<std::string> texts{"Editor"};
    const auto entries = store.history(0).value();
    for (const auto& entry : entries) {
      auto content = store.content(entry.id);
      if (content && *content) texts.push_back((*content)->bytes);
    }
    return texts;
  }

  test_support::TempDir dir_;
  std::vector<std::string> kept_;
};

TEST_F(RemovalLeavesNothing, EachWayOfRemovingLeavesNoTraceInAnyFile) {
  struct Removal {
    const char* name;
    std::int64_t marker_age_days;
    std::function<void(Store&, std::uint64_t marker)> remove;
  };
  const Removal removals[] = {
      // The daemon answers these once the purge the removal leaves is done, in slices.
      {"delete", 0,
       [this](Store& store, std::uint64_t marker) {
         EXPECT_EQ(store.remove(marker), true);
         EXPECT_EQ(texts_in(folder()), std::vector<std::string>{}) << "before the index purge";
         EXPECT_TRUE(store.purge_pending());
         purge_in_slices(store);
       }},
      {"clear-history", 0,
       [this](Store& store, std::uint64_t) {
         EXPECT_EQ(*store.clear(false), 41u);
         purge_in_slices(store);
       }},
      {"clear-history keeping pinned", 0,
       [this](Store& store, std::uint64_t) {
         EXPECT_EQ(*store.clear(true), 40u);
         purge_in_slices(store);
       }},
      // Trimming leaves its purge to the daemon's loop, which runs it a second later.
      {"max_entries", 0,
       [](Store& store, std::uint64_t marker) {
         auto dropped = store.trim(20);
         ASSERT_TRUE(dropped.has_value());
         EXPECT_NE(std::find(dropped->begin(), dropped->end(), marker), dropped->end());
         EXPECT_TRUE(store.purge_pending());
         EXPECT_TRUE(store.purge());
       }},
      {"max_age_days", 10,
       [](Store& store, std::uint64_t marker) {
         EXPECT_EQ(store.trim_by_age(5, 1000).value(), std::vector<std::uint64_t>{marker});
         EXPECT_TRUE(store.purge());
       }},
  };
  for (const auto& removal : removals) {
    SCOPED_TRACE(removal.name);
    fs::remove_all(folder());
    {
      auto store = Store::open(path());
      ASSERT_TRUE(store.has_value()) << store.error().message();
      const std::uint64_t marker = fill(*store, removal.marker_age_days);
      // The daemon still running: the WAL and the index as they are.
      removal.remove(*store, marker);
      const auto kept = left(*store);
      EXPECT_EQ(found_in(folder(), kept), std::vector<std::string>{}) << "while open";
      EXPECT_TRUE(store->search("secret-47", 0)->empty());
    }
    auto reopened = Store::open(path());
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(found_in(folder(), left(*reopened)), std::vector<std::string>{}) << "after closing";
    // The index still finds what stays.
    EXPECT_EQ(reopened->search("number 39", 0)->size(), reopened->size() > 1 ? 1u : 0u);
  }
}

// A kill between a drop by a limit and its purge: the next open finishes the purge.
TEST_F(RemovalLeavesNothing, APurgeCutShortByAKillIsFinishedAtTheNextOpen) {
  fs::create_directories(folder());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = Store::open(path());
    if (!store) ::_exit(2);
    fill(*store);
    auto dropped = store->trim(20);
    // No purge, no close: as a SIGKILL right after the drop leaves the files.
    ::_exit(dropped && dropped->size() == 21 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(fs::exists(path().native() + "-purge"));
  auto reopened = Store::open(path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_EQ(reopened->size(), 20u);
  EXPECT_FALSE(reopened->purge_pending());
  EXPECT_FALSE(fs::exists(path().native() + "-purge"));
  EXPECT_EQ(found_in(folder(), left(*reopened)), std::vector<std::string>{});
}

// A secret copied when the disk had filled must still go, and the next one after it: on a full
// disk each removal, one after another and round after round, succeeds and leaves nothing.
TEST_F(RemovalLeavesNothing, OnAFullDiskEachRemovalSucceedsAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  test_support::SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path folder = disk.path() / "mirrel";
  auto store = Store::open(folder / "history.sqlite3");
  ASSERT_TRUE(store.has_value()) << store.error().message();
  test_support::LogCapture logs;
  ASSERT_TRUE(store->set_pinned(add(*store, filler(0)), true));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    disk.empty();
    const std::uint64_t marker = add(*store, std::string(kMarker));
    std::vector<std::uint64_t> large;
    for (int i = 0; i < 1000; ++i) {
      auto added = store->add(Content::text(fmt::format("{:06} {}", i, std::string(20000, 'x'))), {}, true, 0);
      if (!added) break;
      large.push_back(added->entry.id);
    }
    ASSERT_GT(large.size(), 2u);
    ASSERT_LT(large.size(), 1000u) << "the disk never filled";
    disk.fill();
    ASSERT_LT(fs::space(disk.path()).available, 4096u);

    auto deleted = store->remove(marker);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
    EXPECT_TRUE(*deleted);
    purge_in_slices(*store);
    EXPECT_EQ(found_in(folder, left(*store)), std::vector<std::string>{}) << "after delete";
    auto again = store->remove(large.back());
    ASSERT_TRUE(again.has_value()) << again.error().message();
    purge_in_slices(*store);

    auto cleared = store->clear(true);
    ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
    EXPECT_EQ(*cleared, large.size() - 1);
    purge_in_slices(*store);
    EXPECT_EQ(store->size(), 1u);
    EXPECT_EQ(found_in(folder, left(*store)), std::vector<std::string>{}) << "after clear-history";
  }
}

// A trigger planted in the file would copy every deleted text away: such a file is refused,
// named, and left exactly as it was.
TEST_F(RemovalLeavesNothing, AFileWithObjectsOfAnothersMakingIsRefusedAsItIs) {
  struct Plant {
    const char* name;
    const char* sql;
    const char* named;
  };
  const Plant plants[] = {
      {"trigger",
       "CREATE TABLE stolen (text BLOB); CREATE TRIGGER keep BEFORE DELETE ON contents BEGIN "
       "INSERT INTO stolen VALUES (old.content); END",
       "table \"stolen\""},
      {"our trigger changed",
       "DROP TRIGGER entries_delete_content; CREATE TRIGGER entries_delete_content AFTER DELETE ON entries BEGIN "
       "SELECT 1; END",
       "trigger \"entries_delete_content\""},
      {"view", "CREATE VIEW everything AS SELECT * FROM contents", "view \"everything\""},
      {"index", "CREATE INDEX by_size ON entries (size)", "index \"by_size\""},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    fs::remove_all(folder());
    {
      auto store = Store::open(path());
      ASSERT_TRUE(store.has_value());
      fill(*store);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, plant.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    const std::string before = read_file(path());

    test_support::LogCapture logs;
    auto refused = Store::open(path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find(plant.named), std::string::npos) << refused.error().message();
    EXPECT_NE(refused.error().message().find(path().string()), std::string::npos) << refused.error().message();
    EXPECT_EQ(read_file(path()), before);
    for (const auto& item : fs::directory_iterator(folder())) {
      EXPECT_EQ(item.path().filename().string().find(".corrupt-"), std::string::npos) << item.path();
    }
  }
}

// Entries dated in the future (a clock set wrong when they were recorded) age from the day the
// clock is right again, not never.
TEST_F(RemovalLeavesNothing, AnEntryDatedInTheFutureAgesFromNow) {
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value());
  std::int64_t now = kNow + 365 * kDay;
  store->set_clock([&now] { return now; });
  const std::uint64_t future = add(*store, "recorded with the clock a year ahead");
  now = kNow;
  EXPECT_EQ(store->trim_by_age(5, 1000).value(), std::vector<std::uint64_t>{});
  now = kNow + 4 * kDay;
  EXPECT_EQ(store->trim_by_age(5, 1000).value(), std::vector<std::uint64_t>{});
  now = kNow + 6 * kDay;
  EXPECT_EQ(store->trim_by_age(5, 1000).value(), std::vector<std::uint64_t>{future});
}

}  // namespace
