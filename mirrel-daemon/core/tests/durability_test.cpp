// The history against sudden death: copies (and pins and deletes) go on over the socket while the
// daemon is killed with SIGKILL at random moments and restarted; every change the daemon answered
// as done must be in the history afterwards, and the database must open after every kill.
//
// The kill moments come from a seed printed with the test; MIRREL_DURABILITY_SEED repeats a run
// and MIRREL_DURABILITY_KILLS changes the number of kills (scripts/durability sets both).
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "real_daemon.hpp"

namespace mirrel::daemon::testing {
namespace {

using namespace std::chrono_literals;
namespace proto = ipc::protocol;

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// What the daemon said it did. Only answered requests count: a request cut off by a kill may or
// may not have been carried out, so its entry is neither required nor forbidden.
struct Answered {
  std::map<std::uint64_t, std::string> copied;  // id -> text
  std::set<std::uint64_t> pinned;
  std::set<std::uint64_t> deleted;
  std::set<std::uint64_t> in_doubt;  // a delete sent without an answer
  int attempts = 0;
};

// Copies distinct texts one after another until `stop`; every fifth request pins and every
// seventh deletes one of the copies answered so far.
class Copier {
 public:
  explicit Copier(std::filesystem::path socket) : socket_(std::move(socket)), thread_([this] { run(); }) {}
  ~Copier() { finish(); }

  Answered finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return answered_;
  }

 private:
  void run() {
    ipc::client::ClientOptions options;
    options.timeout = 5s;
    std::minstd_rand choose(7);
    for (std::uint64_t n = 0; !stop_; ++n) {
      ++answered_.attempts;
      const std::vector<std::uint64_t> ids = copied_ids();
      const bool change = !ids.empty() && (n % 5 == 0 || n % 7 == 0);
      const std::uint64_t target = change ? ids[choose() % ids.size()] : 0;
      proto::Command command = proto::Copy{"durable " + std::to_string(n)};
      if (change) command = n % 5 == 0 ? proto::Command(proto::Pin{target}) : proto::Command(proto::Delete{target});
      const auto reply = ipc::client::send_command_blocking(socket_, command, options);
      const bool done = reply && reply->success;
      if (!change) {
        if (done) answered_.copied.emplace(reply->data->get<std::uint64_t>(), std::get<proto::Copy>(command).text);
      } else if (std::holds_alternative<proto::Pin>(command)) {
        if (done) answered_.pinned.insert(target);
      } else {
        (done ? answered_.deleted : answered_.in_doubt).insert(target);
      }
      if (!reply) std::this_thread::sleep_for(5ms);  // the daemon is down: wait for its restart
    }
  }

  std::vector<std::uint64_t> copied_ids() const {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, text] : answered_.copied) {
      if (!answered_.deleted.contains(id)) ids.push_back(id);
    }
    return ids;
  }

  std::filesystem::path socket_;
  std::atomic<bool> stop_{false};
  Answered answered_;  // the copier's own until `finish`
  std::thread thread_;
};

// Opens a copy of the database as the kill left it (with its WAL) and runs SQLite's full check;
// the copy keeps the check from changing what the restarted daemon will find.
std::string integrity_of(const std::filesystem::path& database, const std::filesystem::path& scratch) {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = database.string() + suffix;
    if (std::filesystem::exists(file))
      std::filesystem::copy_file(file, scratch / (database.filename().string() + suffix));
  }
  sqlite3* db = nullptr;
  const std::string copy = (scratch / database.filename()).string();
  std::string result;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    result = std::string("cannot open: ") + sqlite3_errmsg(db);
  } else {
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "NULL";
          return 0;
        },
        &result, nullptr);
  }
  sqlite3_close(db);
  return result;
}

class DaemonDurability : public RealDaemonTest {};

TEST_F(DaemonDurability, NothingAnsweredIsLostAcrossRandomKills) {
  const std::uint64_t seed = setting("MIRREL_DURABILITY_SEED", std::random_device{}());
  const std::uint64_t kills = setting("MIRREL_DURABILITY_KILLS", 20);
  std::cout << "durability: seed " << seed << ", " << kills << " kills (MIRREL_DURABILITY_SEED=" << seed
            << " repeats this run)" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);

  write_config("[history]\nmax_entries = 100000\n[behavior]\nwatch_primary = false\n");
  ASSERT_TRUE(start_daemon());
  Copier copier(socket_path());
  for (std::uint64_t kill = 0; kill < kills; ++kill) {
    // Mostly mid-stream, sometimes right after the start, when the first writes are landing.
    const auto alive = std::chrono::milliseconds(random() % 4 == 0 ? random() % 20 : 20 + random() % 380);
    std::this_thread::sleep_for(alive);
    kill_daemon();
    EXPECT_EQ(integrity_of(database(), dir() / "check"), "ok") << "after kill " << kill + 1;
    ASSERT_TRUE(start_daemon()) << "after kill " << kill + 1;
  }
  const Answered answered = copier.finish();

  const auto reply = request(proto::History{0});
  ASSERT_TRUE(reply && reply->success);
  auto entries = proto::read_history(*reply->data);
  ASSERT_TRUE(entries.has_value());
  std::map<std::uint64_t, proto::EntryInfo> kept;
  for (auto& entry : *entries) kept.emplace(entry.id, std::move(entry));

  std::cout << "durability: " << answered.attempts << " requests, " << answered.copied.size() << " copies, "
            << answered.pinned.size() << " pins and " << answered.deleted.size() << " deletes answered; " << kept.size()
            << " entries kept" << std::endl;
  // Enough got through for the check to mean something.
  EXPECT_GT(answered.copied.size(), kills);
  for (const auto& [id, text] : answered.copied) {
    if (answered.in_doubt.contains(id)) continue;
    const auto it = kept.find(id);
    if (answered.deleted.contains(id)) {
      EXPECT_EQ(it, kept.end()) << "entry " << id << " came back after its delete was answered";
      continue;
    }
    ASSERT_NE(it, kept.end()) << "entry " << id << " (\"" << text << "\") was answered and then lost";
    EXPECT_EQ(it->second.preview, text);
    if (answered.pinned.contains(id)) {
      EXPECT_TRUE(it->second.pinned) << "entry " << id << " lost its pin";
    }
  }

  // The daemon's own check at each start never found the file unusable.
  for (const auto& file : std::filesystem::directory_iterator(database().parent_path())) {
    EXPECT_EQ(file.path().filename().string().find(".corrupt-"), std::string::npos) << file.path();
  }
  EXPECT_EQ(daemon_reports().find("ERROR"), std::string::npos) << daemon_reports();
  stop_daemon();
}

}  // namespace
}  // namespace mirrel::daemon::testing
