// The history store: ordering, duplicates, limits and pins; persistence and ids across reopening;
// unusable files moved aside; search over whole texts.
#include "mirrel_daemon/history/store.hpp"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mirrel_daemon/history/store_schema.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/temp_dir.hpp"

using mirrel::daemon::Content;
using mirrel::daemon::Store;
using mirrel::ipc::protocol::EntryInfo;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The content of `id`; a failure to read it fails the test.
std::optional<Content> content_of(const Store& store, std::uint64_t id) {
  auto content = store.content(id);
  EXPECT_TRUE(content.has_value()) << content.error().message();
  return content ? *content : std::nullopt;
}

// What a history looks like in a table: previews newest first, "*" after a pinned one.
std::vector<std::string> shape(const std::vector<EntryInfo>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.preview + (e.pinned ? "*" : ""));
  return out;
}

class StoreFile : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "data" / "mirrel" / "history.sqlite3"; }
  Store open() const {
    auto store = Store::open(path());
    EXPECT_TRUE(store.has_value()) << store.error().message();
    return std::move(*store);
  }
  static EntryInfo add(Store& store, std::string text, bool dedup = true, std::uint64_t max = 0,
                       std::optional<std::string> source = std::nullopt) {
    auto added = store.add(Content::text(std::move(text)), std::move(source), dedup, max);
    EXPECT_TRUE(added.has_value()) << added.error().message();
    return added ? added->entry : EntryInfo{};
  }
  // The files in the database's folder whose names match `pattern`.
  std::vector<fs::path> files_matching(const std::string& pattern) const {
    std::vector<fs::path> found;
    const std::regex re(pattern);
    for (const auto& item : fs::directory_iterator(path().parent_path())) {
      if (std::regex_match(item.path().filename().string(), re)) found.push_back(item.path());
    }
    return found;
  }

  test_support::TempDir dir_;
};

// One step of a table case, on texts: the entry a text names is the one last added with it.
struct Step {
  enum Op { Add, AddKeepingDuplicates, AddImage, Pin, Unpin, Touch, Remove, Clear, ClearKeepingPinned, Trim } op;
  std::string text;
  std::uint64_t max_entries = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> history;  // the shape, newest first
};

TEST_F(StoreFile, OperationsKeepOrderLimitsAndPinsAndTheSameAfterReopening) {
  using S = Step;
  const Case cases[] = {
      {"newest first", {{S::Add, "a"}, {S::Add, "b"}, {S::Add, "c"}}, {"c", "b", "a"}},
      {"a duplicate moves to the top", {{S::Add, "a"}, {S::Add, "b"}, {S::Add, "c"}, {S::Add, "a"}}, {"a", "c", "b"}},
      {"without deduplication a duplicate is new",
       {{S::Add, "a"}, {S::Add, "b"}, {S::AddKeepingDuplicates, "a"}},
       {"a", "b", "a"}},
      {"the same bytes as text and as image are different entries",
       {{S::Add, "x"}, {S::AddImage, "x"}, {S::Add, "x"}},
       {"x", "image/png, 1 B"}},
      {"beyond max_entries the oldest go",
       {{S::Add, "a", 3}, {S::Add, "b", 3}, {S::Add, "c", 3}, {S::Add, "d", 3}, {S::Add, "e", 3}},
       {"e", "d", "c"}},
      {"pinned entries are never dropped",
       {{S::Add, "a", 3}, {S::Pin, "a"}, {S::Add, "b", 3}, {S::Add, "c", 3}, {S::Add, "d", 3}, {S::Add, "e", 3}},
       {"e", "d", "a*"}},
      {"with more pins than the limit the new entry stays",
       {{S::Add, "a"}, {S::Add, "b"}, {S::Pin, "a"}, {S::Pin, "b"}, {S::Add, "c", 1}, {S::Add, "d", 1}},
       {"d", "b*", "a*"}},
      {"a duplicate moving up keeps its pin",
       {{S::Add, "a"}, {S::Pin, "a"}, {S::Add, "b"}, {S::Add, "a"}},
       {"a*", "b"}},
      {"unpinning", {{S::Add, "a"}, {S::Pin, "a"}, {S::Unpin, "a"}, {S::Add, "b", 1}}, {"b"}},
      {"remove", {{S::Add, "a"}, {S::Add, "b"}, {S::Add, "c"}, {S::Remove, "b"}}, {"c", "a"}},
      {"touch moves to the top", {{S::Add, "a"}, {S::Add, "b"}, {S::Add, "c"}, {S::Touch, "a"}}, {"a", "c", "b"}},
      {"clear keeping pinned",
       {{S::Add, "a"}, {S::Add, "b"}, {S::Add, "c"}, {S::Pin, "b"}, {S::ClearKeepingPinned, ""}},
       {"b*"}},
      {"clear everything", {{S::Add, "a"}, {S::Pin, "a"}, {S::Add, "b"}, {S::Clear, ""}}, {}},
      {"trim after the limit was lowered",
       {{S::Add, "a"}, {S::Add, "b"}, {S::Add, "c"}, {S::Add, "d"}, {S::Pin, "a"}, {S::Trim, "", 2}},
       {"d", "a*"}},
      {"max_entries 0 is no limit", {{S::Add, "a", 0}, {S::Add, "b", 0}, {S::Add, "c", 0}}, {"c", "b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(path().parent_path(), ignored);
    std::vector<EntryInfo> before;
    {
      Store store = open();
      std::map<std::string, std::uint64_t> ids;
      for (const Step& step : c.steps) {
        switch (step.op) {
          case S::Add: ids[step.text] = add(store, step.text, true, step.max_entries).id; break;
          case S::AddKeepingDuplicates: ids[step.text] = add(store, step.text, false, step.max_entries).id; break;
          case S::AddImage: ASSERT_TRUE(store.add(Content::image("image/png", step.text), {}, true, 0)); break;
          case S::Pin: EXPECT_EQ(store.set_pinned(ids.at(step.text), true), true); break;
          case S::Unpin: EXPECT_EQ(store.set_pinned(ids.at(step.text), false), true); break;
          case S::Touch: EXPECT_EQ(store.touch(ids.at(step.text)), true); break;
          case S::Remove: EXPECT_EQ(store.remove(ids.at(step.text)), true); break;
          case S::Clear: ASSERT_TRUE(store.clear(false)); break;
          case S::ClearKeepingPinned: ASSERT_TRUE(store.clear(true)); break;
          case S::Trim: ASSERT_TRUE(store.trim(step.max_entries)); break;
        }
      }
      before = store.history(0).value();
      EXPECT_EQ(shape(before), c.history);
      EXPECT_EQ(store.size(), c.history.size());
      EXPECT_EQ(shape(store.pinned().value()), shape([&] {
                  std::vector<EntryInfo> pinned;
                  for (const auto& e : before)
                    if (e.pinned) pinned.push_back(e);
                  return pinned;
                }()));
    }
    EXPECT_EQ(open().history(0).value(), before) << "reopened";
  }
}

TEST_F(StoreFile, DuplicateMovesEntryToTopKeepingIdAndPin) {
  Store store = open();
  const EntryInfo first = add(store, "secret", true, 0, "KeePassXC");
  ASSERT_EQ(store.set_pinned(first.id, true), true);
  add(store, "other");

  auto again = store.add(Content::text("secret"), "Firefox", true, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->is_new);
  EXPECT_EQ(again->entry.id, first.id);
  EXPECT_TRUE(again->entry.pinned);
  EXPECT_EQ(again->entry.source, "Firefox");
  EXPECT_EQ(store.history(1).value().at(0), again->entry);

  // No source given: the one it had stays.
  auto third = store.add(Content::text("secret"), std::nullopt, true, 0);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->entry.source, "Firefox");
  EXPECT_EQ(store.size(), 2u);
}

// The digest only picks candidates: another content with the same digest and length must not
// count as a duplicate. FNV-1a collisions are too costly to search for, so one is made by writing
// one entry's digest into another's row.
TEST_F(StoreFile, SameDigestAndLengthWithOtherBytesIsNoDuplicate) {
  std::uint64_t older = 0;
  std::uint64_t twin = 0;
  {
    Store store = open();
    older = add(store, "alpha").id;
    twin = add(store, "omega").id;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  const std::string sql =
      fmt::format("UPDATE entries SET digest = (SELECT digest FROM entries WHERE id = {}) WHERE id = {}", twin, older);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  Store store = open();
  ASSERT_EQ(store.remove(twin), true);
  auto again = store.add(Content::text("omega"), std::nullopt, true, 0);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(again->is_new);
  EXPECT_NE(again->entry.id, older);
  EXPECT_EQ(shape(store.history(0).value()), (std::vector<std::string>{"omega", "alpha"}));
  EXPECT_EQ(content_of(store, older)->bytes, "alpha");
}

TEST_F(StoreFile, AddReportsTheEntryAndTheIdsItDropped) {
  Store store = open();
  const auto a = add(store, "a"), b = add(store, "b"), c = add(store, "c");
  ASSERT_EQ(store.set_pinned(a.id, true), true);

  auto added = store.add(Content::text("  two\n words "), "Term", true, 2);
  ASSERT_TRUE(added.has_value());
  EXPECT_TRUE(added->is_new);
  EXPECT_EQ(added->dropped, (std::vector<std::uint64_t>{b.id, c.id}));
  const EntryInfo& e = added->entry;
  EXPECT_GT(e.id, c.id);
  EXPECT_EQ(e.preview, "two words");
  EXPECT_EQ(e.content_type, "text");
  EXPECT_EQ(e.size, 13u);
  EXPECT_EQ(e.source, "Term");
  EXPECT_FALSE(e.pinned);
  EXPECT_TRUE(std::regex_match(e.timestamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << e.timestamp;
  EXPECT_EQ(store.find(b.id).value(), std::nullopt);
  EXPECT_EQ(store.pinned_count().value(), 1u);
}

TEST_F(StoreFile, IdsAreNeverReusedAfterDeletingTheNewestNorAcrossReopening) {
  std::vector<std::uint64_t> ids;
  {
    Store store = open();
    ids.push_back(add(store, "a").id);
    ids.push_back(add(store, "b").id);
    ASSERT_EQ(store.remove(ids.back()), true);
    ids.push_back(add(store, "c").id);
  }
  {
    Store store = open();
    ASSERT_EQ(store.remove(ids.back()), true);
    ids.push_back(add(store, "d").id);
    ASSERT_TRUE(store.clear(false));
  }
  Store store = open();
  ids.push_back(add(store, "e").id);
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]) << i;
}

// Clearing writes the history anew with what it keeps: the pinned entries come through whole,
// searches (also one on a reader opened before) see only them, the file shrinks at once, and the
// new history opens as our own.
TEST_F(StoreFile, ClearingKeepsPinnedEntriesWholeAndShrinksTheFile) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\1\2\0", 4);
  for (const bool keep_pinned : {true, false}) {
    SCOPED_TRACE(keep_pinned ? "keeping pinned" : "all");
    fs::remove_all(path().parent_path());
    Store store = open();
    std::vector<std::uint64_t> pinned;
    auto image = store.add(Content::image("image/png", png), "Gimp", true, 0);
    ASSERT_TRUE(image.has_value());
    pinned.push_back(image->entry.id);
    ASSERT_EQ(store.set_thumbnail(image->entry.id, "small picture"), true);
    pinned.push_back(add(store, "pinned kettle notes", true, 0, "xterm").id);
    std::uint64_t newest = 0;
    for (int i = 0; i < 2000; ++i) newest = add(store, fmt::format("filler {} about a teapot and its lid", i)).id;
    for (auto id : pinned) ASSERT_EQ(store.set_pinned(id, true), true);
    const auto pinned_before = store.pinned().value();
    ASSERT_TRUE(store.purge());
    const auto size_before = fs::file_size(path());

    auto reader = Store::open(path());  // a second connection, as the search thread's
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(reader->search("teapot", 0)->size(), 2000u);

    auto cleared = store.clear(keep_pinned);
    ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
    EXPECT_EQ(*cleared, keep_pinned ? 2000u : 2002u);
    EXPECT_EQ(store.size(), keep_pinned ? 2u : 0u);
    EXPECT_EQ(store.history(0).value(), keep_pinned ? pinned_before : std::vector<EntryInfo>{});
    EXPECT_EQ(content_of(store, pinned[0]),
              keep_pinned ? std::optional(Content::image("image/png", png)) : std::nullopt);
    EXPECT_EQ(store.thumbnail(pinned[0]).value(),
              keep_pinned ? std::optional<std::string>("small picture") : std::nullopt);
    for (const Store* s : {&store, &*reader}) {
      EXPECT_EQ(s->search("teapot", 0)->size(), 0u);
      EXPECT_EQ(s->search("kettle", 0)->size(), keep_pinned ? 1u : 0u);
      EXPECT_EQ(s->search("xterm", 0)->size(), keep_pinned ? 1u : 0u);
    }
    // The file is cut on a thread of the store's own, with no call of ours: the purge only
    // finishes what that thread did.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::file_size(path()) * 4 >= size_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(fs::file_size(path()) * 4, size_before) << "the removed entries' pages are cut off";
    ASSERT_TRUE(store.purge());
    EXPECT_GT(add(store, "after the clear").id, newest) << "ids are not given twice";
    EXPECT_EQ(store.size(), keep_pinned ? 3u : 1u);
  }
  Store reopened = open();
  EXPECT_EQ(shape(reopened.history(0).value()), std::vector<std::string>{"after the clear"});
}

TEST_F(StoreFile, ReopeningKeepsContentsPinsSourcesWithPrivateModes) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\1\2\0", 4);
  const std::string text = std::string("line one\nline two\0after nul", 27);
  std::uint64_t image_id = 0, text_id = 0;
  std::vector<EntryInfo> before;
  {
    Store store = open();
    EXPECT_EQ(store.path(), std::optional<fs::path>(path()));
    auto image = store.add(Content::image("image/png", png), "Gimp", true, 0);
    ASSERT_TRUE(image.has_value());
    image_id = image->entry.id;
    text_id = add(store, text).id;
    ASSERT_EQ(store.set_pinned(image_id, true), true);
    before = store.history(0).value();
    EXPECT_EQ(mode_of(path()), 0600u);
    EXPECT_EQ(mode_of(fs::path(path().string() + "-wal")), 0600u);
  }
  EXPECT_EQ(mode_of(path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(path().parent_path().parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(path().string() + "-wal")) << "a clean close checkpoints and removes the WAL";

  Store store = open();
  EXPECT_EQ(store.history(0).value(), before);
  EXPECT_EQ(content_of(store, image_id), Content::image("image/png", png));
  EXPECT_EQ(content_of(store, text_id), Content::text(text));
  EXPECT_EQ(content_of(store, 999), std::nullopt);
}

TEST_F(StoreFile, OurOwnFolderAndFilesWithWiderModesAreNarrowed) {
  fs::create_directories(path().parent_path());
  ::chmod(path().parent_path().c_str(), 0777);
  { std::ofstream(path()) << ""; }
  ::chmod(path().c_str(), 0644);
  { std::ofstream(path().string() + "-wal") << ""; }
  ::chmod((path().string() + "-wal").c_str(), 0666);
  Store store = open();
  EXPECT_EQ(mode_of(path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(path()), 0600u);
  EXPECT_EQ(mode_of(path().string() + "-wal"), 0600u);
}

// What another user can leave in a shared sticky folder (XDG_DATA_HOME or history.persist_path
// below /tmp) before the daemon first runs: each is refused, and left exactly as it was.
TEST_F(StoreFile, RefusesAFolderOrFileThatIsNotOursAndLeavesItAlone) {
  const fs::path shared = dir_.path() / "tmp";
  const fs::path folder = shared / "mirrel";
  const fs::path file = folder / "history.sqlite3";
  const auto theirs = [](const fs::path& p) { return ::lchown(p.c_str(), 65534, 65534) == 0; };
  const auto our_folder = [&] { return fs::create_directories(folder) && ::chmod(folder.c_str(), 0700) == 0; };
  const auto planted = [&](const fs::path& p) {
    our_folder();
    std::ofstream(p, std::ios::binary) << "planted";
    ::chmod(p.c_str(), 0666);
    return theirs(p);
  };
  struct Planted {
    const char* name;
    bool needs_root;
    std::function<bool()> make;
    fs::path named;   // the path the error names
    std::string why;  // and its reason
  };
  const Planted cases[] = {
      {"another user's folder", true,
       [&] { return fs::create_directories(folder) && ::chmod(folder.c_str(), 0777) == 0 && theirs(folder); }, folder,
       "belongs to another user (uid 65534)"},
      {"a link to another user's folder", true,
       [&] {
         fs::create_directories(shared / "theirs");
         fs::create_directory_symlink("theirs", folder);
         return theirs(shared / "theirs") && theirs(folder);
       },
       folder, "is a symbolic link of another user (uid 65534)"},
      {"another user's database file", true, [&] { return planted(file); }, file,
       "belongs to another user (uid 65534)"},
      {"another user's -wal file", true, [&] { return planted(file.string() + "-wal"); }, file.string() + "-wal",
       "belongs to another user (uid 65534)"},
      {"another user's -shm file", true, [&] { return planted(file.string() + "-shm"); }, file.string() + "-shm",
       "belongs to another user (uid 65534)"},
      {"a link at the file's path", false,
       [&] {
         our_folder();
         std::ofstream(shared / "elsewhere") << "planted";
         fs::create_symlink("../elsewhere", file);
         return true;
       },
       file, "is a symbolic link"},
      {"a link at the -wal path", false,
       [&] {
         our_folder();
         std::ofstream(shared / "elsewhere") << "planted";
         fs::create_symlink("../elsewhere", file.string() + "-wal");
         return true;
       },
       file.string() + "-wal", "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(shared, ignored);
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "skipped (needs root to give a file to another user): " << c.name << "\n";
      continue;
    }
    ASSERT_TRUE(c.make());
    // Everything below the shared folder, as it was: names, owners, modes, contents.
    const auto snapshot = [&] {
      std::map<std::string, std::string> seen;
      for (const auto& item : fs::recursive_directory_iterator(shared)) {
        struct stat st {};
        ::lstat(item.path().c_str(), &st);
        seen[item.path().string()] =
            fmt::format("{} {:o} {}", st.st_uid, st.st_mode,
                        item.is_regular_file() && !item.is_symlink() ? read_file(item.path()) : "");
      }
      return seen;
    };
    const auto before = snapshot();
    auto store = Store::open(file);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(),
              fmt::format("history {} \"{}\" {}; set history.persist_path (or XDG_DATA_HOME) to a place in a "
                          "folder of your own",
                          c.named == folder ? "folder" : "file", c.named.string(), c.why));
    EXPECT_EQ(snapshot(), before);
  }
}

// A permission error is no sign of a damaged file: moving it aside would start an empty history
// and leave the user's where the daemon no longer looks.
TEST_F(StoreFile, AFileTheUserCannotReadIsReportedAndLeftWhereItIs) {
  {
    Store store = open();
    add(store, "kept");
  }
  const std::string original = read_file(path());
  ::chmod(path().c_str(), 0000);
  // Root reads every file, so the store is opened by a child that became another user, who owns
  // the folder and the file as the user would.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    for (fs::path p = path(); p != dir_.path(); p = p.parent_path()) ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
    ::chmod(dir_.path().c_str(), 0711);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (as_root && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) _exit(3);
    auto store = Store::open(path());
    if (store) _exit(2);
    const std::string expected = "IO error: cannot open \"" + path().string() + "\": Permission denied";
    _exit(store.error().message() == expected ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: opened (a new history); 3: could not change user; 4: another error";
  ::chmod(path().c_str(), 0600);
  EXPECT_TRUE(read_file(path()) == original) << "the file changed";
  EXPECT_TRUE(files_matching(R"(history\.sqlite3\.corrupt-.*)").empty());
}

TEST_F(StoreFile, UnknownIdsAreReportedNotErrors) {
  Store store = open();
  add(store, "a");
  EXPECT_EQ(store.touch(42), false);
  EXPECT_EQ(store.set_pinned(42, true), false);
  EXPECT_EQ(store.remove(42), false);
  EXPECT_EQ(store.find(42).value(), std::nullopt);
  EXPECT_EQ(store.history(0).value().size(), 1u);
}

// An image's picture stays with it across a reopening and a move to the top, is never kept for an
// entry already gone, and leaves with its entry whichever way that goes.
TEST_F(StoreFile, APictureStaysWithItsEntryAndLeavesWithIt) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0') + "picture";
  const auto image = [](char fill) { return Content::image("image/png", std::string("\x89PNG\r\n\x1a\n", 8) + fill); };
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  {
    Store store = open();
    first = store.add(image('a'), std::nullopt, true, 0)->entry.id;
    second = store.add(image('b'), std::nullopt, true, 0)->entry.id;
    EXPECT_EQ(store.thumbnail(first).value(), std::nullopt) << "none until one is made";
    EXPECT_EQ(store.set_thumbnail(first, png), true);
    EXPECT_EQ(store.set_thumbnail(second, "other"), true);
    EXPECT_EQ(store.set_thumbnail(second, png + "2"), true) << "a new picture replaces the old";
    EXPECT_EQ(store.set_thumbnail(42, png), false) << "no entry";
    EXPECT_EQ(store.thumbnail(42).value(), std::nullopt);
    EXPECT_FALSE(store.set_thumbnail(first, std::string(mirrel::ipc::protocol::kMaxThumbnailBytes + 1, 'x')));
    EXPECT_EQ(store.thumbnail(first).value(), png) << "a refused picture leaves the one kept";
  }
  Store store = open();
  EXPECT_EQ(store.thumbnail(first).value(), png);
  ASSERT_TRUE(store.add(image('a'), std::nullopt, true, 0));  // the same image again: moved to the top
  EXPECT_EQ(store.thumbnail(first).value(), png);
  EXPECT_EQ(store.thumbnail(second).value(), png + "2");

  EXPECT_EQ(store.remove(first), true);
  EXPECT_EQ(store.thumbnail(first).value(), std::nullopt);
  EXPECT_EQ(store.set_thumbnail(first, png), false) << "a picture finished after its entry's removal";
  EXPECT_EQ(*store.clear(false), 1u);
  EXPECT_EQ(store.thumbnail(second).value(), std::nullopt);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM thumbnails", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

// Each maker leaves at the path a file the store cannot use.
struct Unusable {
  const char* name;
  std::function<void(const fs::path&)> make;
};

void set_user_version(const fs::path& path, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA user_version = " + std::to_string(version);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// A history written by the first release: its entries, contents, pins and ids come through the
// migrations, and what later releases do to entries works on them.
TEST_F(StoreFile, AFirstVersionHistoryIsMigratedWithEverythingInIt) {
  fs::create_directories(path().parent_path());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    const std::string sql = std::string(mirrel::daemon::schema::kMigrations[0]) +
                            "INSERT INTO entries (id, seq, kind, mime_type, size, digest, preview, timestamp, pinned,"
                            " source, content) VALUES"
                            " (3, 1, 'text', 'text/plain;charset=utf-8', 9, 0, 'old words', 1700000000, 1, 'Editor',"
                            "  'old words'),"
                            " (7, 2, 'image', 'image/png', 4, 0, 'image/png', 1700000001, 0, NULL, x'89504e47');"
                            "PRAGMA user_version = 1;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::uint64_t new_id = 0;
  {
    auto store = Store::open(path());
    ASSERT_TRUE(store.has_value()) << store.error().message();
    const auto entries = store->history(0).value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 7u);
    EXPECT_EQ(entries[1].id, 3u);
    EXPECT_TRUE(entries[1].pinned);
    EXPECT_EQ(entries[1].source, std::optional<std::string>("Editor"));
    EXPECT_EQ(content_of(*store, 3), Content::text("old words"));
    EXPECT_EQ(content_of(*store, 7), Content::image("image/png", "\x89PNG"));

    const auto found = store->search("WORDS", 0);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().id, 3u);
    // A deleted entry takes its bytes along; ids go on from the old ones.
    ASSERT_TRUE(store->remove(7).has_value());
    auto added = store->add(Content::text("new"), {}, true, 0);
    ASSERT_TRUE(added.has_value());
    EXPECT_GT(added->entry.id, 7u);
    new_id = added->entry.id;
  }

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT group_concat(id) FROM (SELECT id FROM contents ORDER BY id)", -1, &count, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(count, 0))), "3," + std::to_string(new_id));
  sqlite3_finalize(count);
  sqlite3_close(db);
}

TEST_F(StoreFile, UnusableFileIsMovedAsideByteForByteAndAFreshStoreBegun) {
  const Unusable cases[] = {
      {"garbage", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(5000, 'g'); }},
      {"truncated database",
       [](const fs::path& p) {
         {
           auto store = Store::open(p);
           ASSERT_TRUE(store.has_value());
           for (int i = 0; i < 200; ++i) {
             ASSERT_TRUE(store->add(Content::text(std::to_string(i) + std::string(2000, 'x')), {}, true, 0));
           }
         }
         fs::resize_file(p, fs::file_size(p) / 2);
       }},
      {"newer schema version",
       [](const fs::path& p) {
         { ASSERT_TRUE(Store::open(p).has_value()); }
         set_user_version(p, mirrel::daemon::schema::kVersion + 1);
       }},
      {"another program's database",
       [](const fs::path& p) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE notes (body TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(path().parent_path(), ignored);
    fs::create_directories(path().parent_path());
    c.make(path());
    const std::string original = read_file(path());

    test_support::LogCapture logs;
    auto store = Store::open(path());
    ASSERT_TRUE(store.has_value()) << store.error().message();
    EXPECT_EQ(store->size(), 0u);
    EXPECT_TRUE(store->add(Content::text("fresh"), {}, true, 0));

    const auto aside = files_matching(R"(history\.sqlite3\.corrupt-\d{8}-\d{6})");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), original);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "mirrel::daemon::store");
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_NE(records[0].message.find(aside[0].filename().string()), std::string::npos) << records[0].message;
  }
}

// A WAL left at the old name would be replayed into the new database of that name.
TEST_F(StoreFile, WalAndShmFilesMoveAsideWithTheirDatabase) {
  fs::create_directories(path().parent_path());
  std::ofstream(path(), std::ios::binary) << std::string(4096, 'g');
  std::ofstream(path().string() + "-wal", std::ios::binary) << std::string(100, 'w');
  std::ofstream(path().string() + "-shm", std::ios::binary) << std::string(100, 's');
  test_support::LogCapture logs;
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value()) << store.error().message();
  const auto aside = files_matching(R"(history\.sqlite3\.corrupt-\d{8}-\d{6})");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0].string() + "-wal"), std::string(100, 'w'));
  EXPECT_TRUE(fs::exists(aside[0].string() + "-shm"));  // an index SQLite rebuilds: only moved
  EXPECT_TRUE(store->add(Content::text("fresh"), {}, true, 0));
}

TEST_F(StoreFile, SecondUnusableFileInTheSameSecondGetsItsOwnName) {
  fs::create_directories(path().parent_path());
  for (int i = 0; i < 2; ++i) {
    std::ofstream(path(), std::ios::binary) << "not a database " << i << std::string(200, '.');
    test_support::LogCapture logs;
    ASSERT_TRUE(Store::open(path()).has_value());
  }
  // Two names whatever the clock did between them, neither overwritten.
  EXPECT_EQ(files_matching(R"(history\.sqlite3\.corrupt-\d{8}-\d{6}(-2)?)").size(), 2u);
}

TEST_F(StoreFile, NoDatabaseCanBeMadeIsAnError) {
  fs::create_directories(dir_.path() / "data");
  std::ofstream(dir_.path() / "data" / "mirrel") << "a file where the folder should be";
  auto store = Store::open(path());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), mirrel::ErrorKind::Io);
}

// SIGKILL right after add returns: nothing buffered in the process may be needed to keep it.
TEST_F(StoreFile, AddIsDurableWhenTheProcessIsKilledRightAfter) {
  { Store store = open(); }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = Store::open(path());
    if (store && store->add(Content::text("survives"), {}, true, 0)) ::kill(::getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child could not add";
  EXPECT_EQ(shape(open().history(0).value()), std::vector<std::string>{"survives"});
}

// Works in another folder for its life, then returns to the one before.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  ~InFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Removing a secret copied by mistake must still work on a full disk, one entry or all of them.
TEST(StoreFullDisk, DeleteAndClearHistoryStillWork) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  struct Removal {
    const char* name;
    std::function<void(Store&, const std::vector<std::uint64_t>&)> run_and_check;
  };
  const Removal removals[] = {
      {"delete",
       [](Store& store, const std::vector<std::uint64_t>& ids) {
         auto removed = store.remove(ids.back());
         ASSERT_TRUE(removed.has_value()) << removed.error().message();
         EXPECT_TRUE(*removed);
         EXPECT_EQ(store.find(ids.back()).value(), std::nullopt);
         EXPECT_EQ(content_of(store, ids.back()), std::nullopt);
         EXPECT_EQ(store.size(), ids.size() - 1);
       }},
      {"clear-history",
       [](Store& store, const std::vector<std::uint64_t>& ids) {
         auto cleared = store.clear(false);
         ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
         EXPECT_EQ(*cleared, ids.size());
         EXPECT_EQ(store.size(), 0u);
       }},
  };
  for (const auto& removal : removals) {
    SCOPED_TRACE(removal.name);
    test_support::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path file = disk.path() / "mirrel" / "history.sqlite3";
    std::vector<std::uint64_t> ids;
    {
      auto store = Store::open(file);
      ASSERT_TRUE(store.has_value()) << store.error().message();
      for (int i = 0; i < 1000; ++i) {
        auto added = store->add(Content::text(fmt::format("{:06} {}", i, std::string(20000, 'x'))), {}, true, 0);
        if (!added) {
          EXPECT_NE(added.error().message().find("full"), std::string::npos) << added.error().message();
          break;
        }
        ids.push_back(added->entry.id);
      }
      ASSERT_GT(ids.size(), 10u);
      ASSERT_LT(ids.size(), 1000u) << "the disk never filled";
      disk.fill();
      ASSERT_LT(fs::space(disk.path()).available, 4096u);
      test_support::LogCapture logs;
      removal.run_and_check(*store, ids);
    }
    disk.empty();
    auto reopened = Store::open(file);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_EQ(reopened->size(), removal.name == std::string("delete") ? ids.size() - 1 : 0u);
  }
}

TEST(StoreInMemory, WritesNoFile) {
  test_support::TempDir dir;
  {
    InFolder in(dir.path());
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store.has_value()) << store.error().message();
    EXPECT_EQ(store->path(), std::nullopt);
    auto added = store->add(Content::text("kept in memory"), {}, true, 0);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(content_of(*store, added->entry.id), Content::text("kept in memory"));
    EXPECT_EQ(store->search("MEMORY", 0)->size(), 1u);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

class StoreSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
    add(Content::text(std::string(300, 'x') + " the Needle lies far past the preview"), "Editor");
    add(Content::text("L'école est fermée"), "Firefox");
    add(Content::image("image/png", "\x89PNG secret bytes"), "Gimp");
    add(Content::text("nothing here"), std::nullopt);
  }
  void add(Content content, std::optional<std::string> source) {
    ASSERT_TRUE(store_->add(content, std::move(source), true, 0));
  }
  std::vector<std::string> sources_of(std::string_view query, std::uint64_t limit = 0) const {
    auto found = store_->search(query, limit);
    EXPECT_TRUE(found.has_value());
    std::vector<std::string> out;
    for (const auto& e : *found) out.push_back(e.source.value_or("-"));
    return out;
  }

  std::optional<Store> store_;
};

TEST_F(StoreSearch, MatchesWholeTextsAndSourcesIgnoringCaseNewestFirst) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"needle", {"Editor"}},  // beyond the preview's hundred characters
      {"NEEDLE LIES", {"Editor"}},
      {"ÉCOLE", {"Firefox"}},  // non-ASCII case folding
      {"FERMÉE", {"Firefox"}},
      {"firefox", {"Firefox"}},  // the source
      {"gimp", {"Gimp"}},
      {"image/png", {"Gimp"}},                    // an image's preview
      {"secret", {}},                             // never an image's bytes
      {"e", {"-", "Gimp", "Firefox", "Editor"}},  // newest first; "image" in the image's preview
      {"er", {"-", "Firefox"}},
      {"absent", {}},
      {"", {"-", "Gimp", "Firefox", "Editor"}},
  };
  for (const auto& [query, sources] : cases) EXPECT_EQ(sources_of(query), sources) << query;
  EXPECT_EQ(sources_of("e", 2), (std::vector<std::string>{"-", "Gimp"}));
  EXPECT_EQ(sources_of("", 1), std::vector<std::string>{"-"});
}

}  // namespace
