// Opening the history: the file and its folders, the checks a database must pass, the schema
// migrations, and moving a file that cannot be used out of the way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <tuple>

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "mirrel/config/types.hpp"
#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/history/disk_reserve.hpp"
#include "mirrel_daemon/history/entry_rows.hpp"
#include "mirrel_daemon/history/purge_marker.hpp"
#include "mirrel_daemon/history/search_index.hpp"
#include "mirrel_daemon/history/sqlite_support.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/history/store_schema.hpp"

namespace mirrel::daemon {

struct Store::OpenFailure {
  Error error;
  bool move_aside = false;  // the file itself is the problem
};

namespace {

constexpr std::string_view kLogTarget = "mirrel::daemon::store";

Error os_error(std::string_view what, const std::filesystem::path& path, int errno_value) {
  ForeignError foreign = ForeignError::os(errno_value);
  foreign.message = fmt::format("{} {}: {}", what, mirrel::config::quote_path(path), foreign.message);
  return Error::io(std::move(foreign));
}

// Failures that say nothing about the file (it is busy, memory or disk ran out, we may not use
// it): it stays where it is and the open fails. Every other failure means the file cannot be used as it is.
bool leaves_file_alone(int result_code) {
  switch (result_code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_FULL:
    case SQLITE_INTERRUPT:
    // Permissions (the file or its folder read-only to us) say nothing about the content either.
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return true;
    default: return false;
  }
}

// Only the folders this call makes get mode 0700; existing ones (~/.local/share) keep theirs.
std::expected<void, Error> create_private_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(os_error("cannot reach folder", p, errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error("cannot create folder", *it, errno));
    }
    // mkdir's mode passes through the umask, which could leave the owner without access.
    ::chmod(it->c_str(), 0700);
  }
  return {};
}

std::string local_time_for_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return "00000000-000000";
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, length);
}

// rename(2) that never replaces an existing file. RENAME_NOREPLACE checks atomically; file
// systems without it fall back to a check first.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Renames the file to "<name>.corrupt-<YYYYMMDD-HHMMSS>" (with "-2", "-3", ... should that exist)
// and its -wal and -shm files along with it: a WAL left behind would be replayed into the new
// database of the same name.
std::expected<std::filesystem::path, Error> move_aside(const std::filesystem::path& path) {
  const std::string from = path.string();
  const std::string base = from + ".corrupt-" + local_time_for_name();
  constexpr int kAttempts = 100;
  std::string aside;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    aside = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
    const int err = rename_no_replace(from, aside);
    if (err == 0) break;
    if (err != EEXIST || attempt == kAttempts) return std::unexpected(os_error("cannot move aside", path, err));
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat st {};
    if (::lstat((from + suffix).c_str(), &st) != 0) continue;
    if (const int err = rename_no_replace(from + suffix, aside + suffix); err != 0) {
      return std::unexpected(os_error("cannot move aside", from + suffix, err));
    }
  }
  return std::filesystem::path(aside);
}

// What a user does about a history file or folder that is not safely theirs.
constexpr std::string_view kChooseAnotherPlace =
    "set history.persist_path (or XDG_DATA_HOME) to a place in a folder of your own";

Error not_ours(std::string_view what, const std::filesystem::path& path, std::string_view why) {
  return Error::other(
      fmt::format("history {} {} {}; {}", what, mirrel::config::quote_path(path), why, kChooseAnotherPlace));
}

// The operating system refused us the file: a fact about its permissions, not about its content.
bool is_permission_error(int errno_value) {
  return errno_value == EACCES || errno_value == EPERM || errno_value == EROFS;
}

bool is_home_folder(const struct stat& folder) {
  const auto home = mirrel::config::home_dir();
  struct stat st {};
  return home && ::stat(home->c_str(), &st) == 0 && st.st_dev == folder.st_dev && st.st_ino == folder.st_ino;
}

// Opens the history's folder and makes sure only we can change what is in it. In a shared sticky
// folder (XDG_DATA_HOME or persist_path below /tmp) another user may have made it first, or left
// a symbolic link to a folder of theirs: every file in it would then be theirs to swap or read.
std::expected<base::UniqueFd, Error> open_history_folder(const std::filesystem::path& folder) {
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0) return std::unexpected(os_error("cannot reach folder", folder, errno));
  if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) {
    return std::unexpected(
        not_ours("folder", folder, fmt::format("is a symbolic link of another user (uid {})", link.st_uid)));
  }
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error("cannot open folder", folder, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error("cannot inspect folder", folder, errno));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(not_ours("folder", folder, fmt::format("belongs to another user (uid {})", st.st_uid)));
  }
  if ((st.st_mode & 077) != 0) {
    if (is_home_folder(st)) {
      // The home folder is the user's to open up; only a home others can write into is refused.
      if ((st.st_mode & 022) != 0) return std::unexpected(not_ours("folder", folder, "can be written by others"));
    } else if (::fchmod(fd.get(), 0700) != 0) {
      return std::unexpected(os_error("cannot narrow the mode of folder", folder, errno));
    }
  }
  return fd;
}

// A -wal or -shm file beside the database: SQLite would write every change into a planted -wal
// and replay its pages into the history. Ours (narrowed to 0600) or none at all.
std::expected<void, Error> check_companion(int folder, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(os_error("cannot inspect", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(not_ours("file", path, "is a symbolic link"));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(not_ours("file", path, fmt::format("belongs to another user (uid {})", st.st_uid)));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_ours("file", path, "is not a regular file"));
  if ((st.st_mode & 07777) != 0600 && ::fchmodat(folder, name.c_str(), 0600, 0) != 0) {
    return std::unexpected(os_error("cannot narrow the mode of", path, errno));
  }
  return {};
}

// Creates the file 0600 before SQLite does (SQLite would use 0644 less the umask; its -wal and
// -shm files then copy the database's mode), and narrows an existing one. O_NOFOLLOW: a link
// planted at the path would lead our writes elsewhere. O_NONBLOCK: opening a FIFO planted at the
// path must not wait for a writer. The flag says whether the file is to be moved aside.
std::expected<void, std::pair<Error, bool>> prepare_file(const std::filesystem::path& path) {
  auto folder = open_history_folder(path.parent_path());
  if (!folder) return std::unexpected(std::pair{folder.error(), false});
  // The companions first, so a refusal creates nothing.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (auto checked = check_companion(folder->get(), path.native() + suffix); !checked) {
      return std::unexpected(std::pair{checked.error(), false});
    }
  }
  const std::string name = path.filename().string();
  base::UniqueFd fd(
      ::openat(folder->get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP) return std::unexpected(std::pair{not_ours("file", path, "is a symbolic link"), false});
    struct stat st {};
    const bool exists = ::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A file we may not read or write is reported where it is: moved aside, it would be lost.
    return std::unexpected(std::pair{os_error("cannot open", path, err), exists && !is_permission_error(err)});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::pair{os_error("cannot inspect", path, errno), false});
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(
        std::pair{not_ours("file", path, fmt::format("belongs to another user (uid {})", st.st_uid)), false});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::pair{sqlite::error("not a regular file"), true});
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    return std::unexpected(std::pair{os_error("cannot narrow the mode of", path, errno), false});
  }
  return {};
}

// Prepares and steps `sql` once, handing the row, when there is one, to `read` before the
// statement is reset (its values are valid only until then); the step's result code, or the
// preparation's when that failed.
template <class Read>
int first_row(sqlite3* db, const char* sql, Read read) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  sqlite::StatementPtr statement(raw);
  if (prepared != SQLITE_OK) return prepared;
  sqlite::Use use(statement.get());
  const int rc = use.step();
  if (rc == SQLITE_ROW) read(use);
  return rc;
}

// The first row of a pragma that answers with text, e.g. quick_check's "ok"; empty without a row.
std::expected<std::string, int> pragma_text(sqlite3* db, const char* sql) {
  std::string text;
  const int rc = first_row(db, sql, [&](const sqlite::Use& row) { text = row.text(0); });
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(rc);
  return text;
}

std::expected<std::int64_t, int> pragma_number(sqlite3* db, const char* sql) {
  std::int64_t number = 0;
  const int rc = first_row(db, sql, [&](const sqlite::Use& row) { number = row.int64(0); });
  if (rc != SQLITE_ROW) return std::unexpected(rc);
  return number;
}

// Whether the last connection to the file ended without closing it: a clean close checkpoints the
// WAL into the database and deletes it, so a WAL with frames is what a kill or a crash leaves.
bool left_unclean(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat((path.native() + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

std::uint32_t big_endian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// The cheap check of a file closed cleanly: it is as long as its header says (a file cut short
// loses pages no read at start would reach). Empty when it is.
std::string short_of_its_header(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  std::array<unsigned char, 100> header{};
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size == 0) return {};
  if (::pread(fd.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    return "the file is shorter than a database header";
  }
  const unsigned page_field = (unsigned{header[16]} << 8) | header[17];
  const std::uint64_t page_size = page_field == 1 ? 65536 : page_field;
  const std::uint64_t pages = big_endian(&header[28]);
  // The page count is kept by every SQLite since 3.7.0, and valid when the two counters agree.
  if (big_endian(&header[24]) != big_endian(&header[92]) || pages == 0) return {};
  if (pages * page_size > static_cast<std::uint64_t>(st.st_size)) {
    return fmt::format("the file holds {} bytes, its header says {} pages of {}", st.st_size, pages, page_size);
  }
  return {};
}

// Runs of white space as one blank: SQLite keeps a statement's text as it was written.
std::string squeezed(std::string_view sql) {
  std::string out;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Type, name and, for the objects that run code (triggers and views), their squeezed SQL. A
// table's or index's text is left out: SQLite versions word their own shadow tables differently.
using SchemaObject = std::tuple<std::string, std::string, std::string>;

std::expected<std::set<SchemaObject>, int> schema_objects(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT type, name, coalesce(sql, '') FROM sqlite_schema", -1, &raw, nullptr);
  sqlite::StatementPtr statement(raw);
  if (rc != SQLITE_OK) return std::unexpected(rc);
  sqlite::Use use(statement.get());
  std::set<SchemaObject> objects;
  while ((rc = use.step()) == SQLITE_ROW) {
    const std::string type(use.text(0));
    const bool runs_code = type == "trigger" || type == "view";
    objects.emplace(type, std::string(use.text(1)), runs_code ? squeezed(use.text(2)) : std::string());
  }
  if (rc != SQLITE_DONE) return std::unexpected(rc);
  return objects;
}

// The objects the migrations make up to `version`, in a database of their own in memory.
std::expected<std::set<SchemaObject>, int> made_by_us(std::int64_t version) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite::DatabasePtr db(raw);
  if (rc != SQLITE_OK) return std::unexpected(rc);
  for (std::int64_t v = 0; v < version; ++v) {
    const std::string sql(schema::kMigrations[static_cast<std::size_t>(v)]);
    if ((rc = sqlite::exec(db.get(), sql.c_str())) != SQLITE_OK) return std::unexpected(rc);
  }
  return schema_objects(db.get());
}

// A table, index, trigger or view the daemon did not make, or one of ours changed; empty when
// there is none. A trigger or a table planted in the file (a restored backup, a history in a
// shared folder) would run with every change and could keep what is deleted.
std::expected<std::string, int> foreign_object(sqlite3* db, std::int64_t version) {
  auto ours = made_by_us(version);
  if (!ours) return std::unexpected(ours.error());
  auto found = schema_objects(db);
  if (!found) return std::unexpected(found.error());
  for (const auto& object : *found) {
    const auto& [type, name, sql] = object;
    // Statistics an ANALYZE run by hand leaves: data SQLite reads, no code.
    if (type == "table" && (name == "sqlite_stat1" || name == "sqlite_stat4")) continue;
    if (!ours->contains(object)) return fmt::format("{} \"{}\"", type, name);
  }
  return std::string();
}

// The version that first keeps the search index; a history migrated from before it gets the
// index built from its entries.
constexpr int kSearchIndexVersion = 3;
// Entries between two progress reports to the caller, and between two INFO lines.
constexpr std::uint64_t kProgressStep = 1000;
constexpr std::uint64_t kLogStep = 100'000;

// Fills the search index with every entry, inside the migration's transaction.
int build_search_index(sqlite3* db, const Store::Progress& on_progress) {
  auto total = pragma_number(db, "SELECT count(*) FROM entries");
  if (!total) return total.error();
  if (*total == 0) return SQLITE_OK;
  const auto all = static_cast<std::uint64_t>(*total);
  base::log::info(kLogTarget, "building the history's search index for {} entries", all);
  sqlite3_stmt* raw = nullptr;
  // An image's bytes are never read: its preview is what search finds it by.
  int rc = sqlite3_prepare_v2(db,
                              "SELECT id, kind, preview, source,"
                              " (SELECT content FROM contents WHERE contents.id = entries.id AND kind = 'text')"
                              " FROM entries ORDER BY id",
                              -1, &raw, nullptr);
  sqlite::StatementPtr statement(raw);
  if (rc != SQLITE_OK) return rc;
  sqlite::Use use(statement.get());
  std::uint64_t done = 0;
  while ((rc = use.step()) == SQLITE_ROW) {
    const bool image = use.text(1) == "image";
    std::optional<std::string> source;
    if (!use.is_null(3)) source = std::string(use.text(3));
    std::optional<std::string_view> text;
    if (image) {
      text = use.text(2);
    } else if (use.blob(4).size() <= search_index::kLongestIndexed) {
      text = use.blob(4);
    }
    if (!search_index::add(db, use.int64(0), text, source)) {
      return sqlite3_extended_errcode(db);
    }
    ++done;
    if (done % kProgressStep == 0 && on_progress) on_progress(done, all);
    if (done % kLogStep == 0) {
      base::log::info(kLogTarget, "history search index: {} of {} entries", done, all);
    }
  }
  if (rc != SQLITE_DONE) return rc;
  if (on_progress) on_progress(done, all);
  base::log::info(kLogTarget, "history search index built: {} entries", done);
  return SQLITE_OK;
}

}  // namespace

std::expected<Store, Error> Store::open(const std::filesystem::path& path) { return open(path, {}); }

std::expected<Store, Error> Store::open(const std::filesystem::path& path, const Progress& on_progress) {
  if (auto made = create_private_folders(path.parent_path()); !made) return std::unexpected(made.error());
  auto first = open_file(path, on_progress);
  if (first) return std::move(*first);
  if (!first.error().move_aside) return std::unexpected(std::move(first.error().error));

  auto aside = move_aside(path);
  if (!aside) return std::unexpected(aside.error());
  base::log::error(kLogTarget, "history database {} cannot be used ({}); moved it to {} and began a new one",
                   mirrel::config::quote_path(path), first.error().error.message(), mirrel::config::quote_path(*aside));

  auto second = open_file(path, on_progress);
  if (!second) return std::unexpected(std::move(second.error().error));
  return std::move(*second);
}

std::expected<Store, Error> Store::open_in_memory() {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE, nullptr);
  DatabasePtr db(raw);
  if (rc != SQLITE_OK) return std::unexpected(db ? sqlite::error(db.get()) : sqlite::error(rc));
  auto store = set_up(std::move(db), std::nullopt, {}, false);
  if (!store) return std::unexpected(std::move(store.error().error));
  return std::move(*store);
}

std::expected<Store, Store::OpenFailure> Store::open_file(const std::filesystem::path& path,
                                                          const Progress& on_progress) {
  if (auto prepared = prepare_file(path); !prepared) {
    return std::unexpected(OpenFailure{std::move(prepared.error().first), prepared.error().second});
  }
  // Read before SQLite opens the file, which makes a WAL of its own.
  const bool unclean = left_unclean(path);
  if (!unclean) {
    if (auto shortfall = short_of_its_header(path); !shortfall.empty()) {
      return std::unexpected(OpenFailure{sqlite::error(fmt::format("integrity check failed: {}", shortfall)), true});
    }
  }
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE, nullptr);
  DatabasePtr db(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(OpenFailure{db ? sqlite::error(db.get()) : sqlite::error(rc), !leaves_file_alone(rc)});
  }
  return set_up(std::move(db), path, on_progress, unclean);
}

std::expected<Store, Store::OpenFailure> Store::set_up(DatabasePtr db, std::optional<std::filesystem::path> path,
                                                       const Progress& on_progress, bool check_whole) {
  sqlite3* d = db.get();
  const auto failed = [d](int rc) { return std::unexpected(OpenFailure{sqlite::error(d), !leaves_file_alone(rc)}); };
  const auto unusable = [](std::string why) { return std::unexpected(OpenFailure{sqlite::error(why), true}); };

  // Checks that only read come first, so a file that fails them is moved aside as it was found.
  // Closing a connection normally checkpoints the WAL into the database and deletes it, which
  // would write into a corrupt file and lose the WAL; that waits until the store is loaded.
  if (sqlite3_db_config(d, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    return failed(sqlite3_extended_errcode(d));
  }
  // The whole file is read only after an unclean end (a clean one was checked by its header):
  // at a million entries that reading is most of a start.
  if (path && check_whole) {
    auto check = pragma_text(d, "PRAGMA quick_check");
    if (!check) return failed(check.error());
    if (*check != "ok") return unusable(fmt::format("integrity check failed: {}", *check));
  }
  auto version = pragma_number(d, "PRAGMA user_version");
  if (!version) return failed(version.error());
  if (*version > schema::kVersion || *version < 0) {
    return unusable(fmt::format("unknown schema version {} (this build writes {})", *version, schema::kVersion));
  }
  if (*version == 0) {
    auto tables = pragma_number(d, "SELECT count(*) FROM sqlite_schema");
    if (!tables) return failed(tables.error());
    if (*tables > 0) return unusable("not a mirrel history: tables without a schema version");
  } else if (path) {
    auto foreign = foreign_object(d, *version);
    if (!foreign) return failed(foreign.error());
    if (!foreign->empty()) {
      // Refused, not dropped: the file stays as it was found, for its owner to look at.
      return std::unexpected(OpenFailure{
          Error::other(fmt::format("history database {} holds a {} that mirrel did not make; it is left as it is "
                                   "(remove that object, or move the file away)",
                                   mirrel::config::quote_path(*path), *foreign)),
          false});
    }
  }

  if (path) {
    auto mode = pragma_text(d, "PRAGMA journal_mode = WAL");
    if (!mode) return failed(mode.error());
    // Some file systems have no shared memory for the WAL index; the rollback journal kept then
    // is as durable, only slower.
    if (*mode != "wal") {
      base::log::warn(kLogTarget, "history database keeps the {} journal: WAL is not available", *mode);
    }
    // NORMAL in WAL mode: a commit has reached the operating system when it returns, so a killed
    // process loses nothing; only a power cut can lose the last commits.
    // journal_size_limit: the WAL is cut back after a checkpoint instead of keeping old pages
    // (with deleted entries' contents) at its largest size.
    // wal_autocheckpoint: the WAL holds at most about 256 KiB the database does not have yet, so a
    // checkpoint on a full disk needs no more room than the reserve gives.
    const std::string settings =
        fmt::format("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 1048576; PRAGMA wal_autocheckpoint = {}",
                    kWalAutocheckpointPages);
    if (int rc = sqlite::exec(d, settings.c_str()); rc != SQLITE_OK) {
      return failed(rc);
    }
  }
  // A removed entry's content (a password, often) is overwritten, not left in a free page.
  // temp_store: what SQLite keeps aside for a while (a VACUUM's copy, the index rows clear-history
  // keeps) stays in memory, never in a file of its own.
  if (int rc = sqlite::exec(d, "PRAGMA secure_delete = ON; PRAGMA temp_store = MEMORY"); rc != SQLITE_OK) {
    return failed(rc);
  }
  if (int rc = search_index::register_functions(d); rc != SQLITE_OK) return failed(rc);

  if (*version < schema::kVersion) {
    auto tx = sqlite::Transaction::begin(d);
    if (!tx) return failed(sqlite3_extended_errcode(d));
    for (auto v = static_cast<std::size_t>(*version); v < schema::kMigrations.size(); ++v) {
      const std::string sql(schema::kMigrations[v]);
      if (int rc = sqlite::exec(d, sql.c_str()); rc != SQLITE_OK) return failed(rc);
      if (v + 1 == kSearchIndexVersion) {
        if (int rc = build_search_index(d, on_progress); rc != SQLITE_OK) return failed(rc);
      }
    }
    const std::string set_version = fmt::format("PRAGMA user_version = {}", schema::kVersion);
    if (int rc = sqlite::exec(d, set_version.c_str()); rc != SQLITE_OK) return failed(rc);
    if (!tx->commit()) return failed(sqlite3_extended_errcode(d));
  }

  Store store;
  store.db_ = std::move(db);
  store.path_ = std::move(path);
  if (!store.prepare_statements() || !store.count()) return failed(sqlite3_extended_errcode(d));
  sqlite3_db_config(d, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  if (store.path_) {
    store.reserve_whole_ = keep_reserve(*store.path_);
    // A removal whose purge a kill cut short is purged now, before anything else is served.
    if (purge_is_pending(*store.path_)) {
      store.purge_pending_ = true;
      if (auto purged = store.purge(); !purged) {
        base::log::warn(kLogTarget, "could not purge removed entries: {}", purged.error().message());
      }
    }
  }
  return store;
}

std::expected<void, Error> Store::prepare_statements() {
  const auto prepare = [this](StatementPtr& into, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    // PERSISTENT: these live as long as the store and are reused for every call.
    const int rc = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    into.reset(raw);
    return rc == SQLITE_OK;
  };
  const bool prepared =
      prepare(statements_.find_same,
              "SELECT entries.id FROM entries JOIN contents ON contents.id = entries.id"
              " WHERE digest = ?1 AND kind = ?2 AND mime_type = ?3 AND content = ?4 LIMIT 1") &&
      prepare(statements_.insert,
              "INSERT INTO entries (seq, kind, mime_type, size, digest, preview, timestamp, pinned, source) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8)") &&
      prepare(statements_.insert_content, "INSERT INTO contents (id, content) VALUES (?1, ?2)") &&
      prepare(statements_.move_to_top,
              "UPDATE entries SET seq = ?1, timestamp = ?2, source = coalesce(?3, source) WHERE id = ?4") &&
      prepare(statements_.set_pinned, "UPDATE entries SET pinned = ?1 WHERE id = ?2") &&
      prepare(statements_.remove, "DELETE FROM entries WHERE id = ?1") &&
      prepare(statements_.read_content, "SELECT kind, mime_type FROM entries WHERE id = ?1") &&
      prepare(statements_.find,
              (std::string("SELECT ") + entry_rows::kColumns + " FROM entries WHERE id = ?1").c_str()) &&
      prepare(statements_.oldest_unpinned,
              "SELECT id FROM entries WHERE pinned = 0 AND id != ?1 ORDER BY seq LIMIT ?2") &&
      prepare(statements_.clamp_future, "UPDATE entries SET timestamp = ?1 WHERE pinned = 0 AND timestamp > ?1");
  if (!prepared) return std::unexpected(sqlite::error(db_.get()));
  return {};
}

std::expected<void, Error> Store::count() {
  auto entries = pragma_number(db_.get(), "SELECT n FROM entry_count");
  if (!entries) return std::unexpected(sqlite::error(db_.get()));
  count_ = static_cast<std::size_t>(*entries);
  return {};
}

}  // namespace mirrel::daemon
