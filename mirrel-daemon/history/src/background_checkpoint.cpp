// A passive checkpoint on a thread of its own.
#include "mirrel_daemon/history/background_checkpoint.hpp"

#include <sqlite3.h>

#include "base/log.hpp"
#include "mirrel_daemon/history/sqlite_owners.hpp"

namespace mirrel::daemon {

BackgroundCheckpoint BackgroundCheckpoint::start(const std::filesystem::path& database) {
  BackgroundCheckpoint checkpoint;
  checkpoint.done_ = std::make_shared<std::atomic<bool>>(false);
  checkpoint.thread_ = std::jthread([path = database, done = checkpoint.done_] {
    sqlite3* raw = nullptr;
    // No link followed, nothing created: the store opened and checked this very file.
    const int opened = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    sqlite::DatabasePtr db(raw);
    if (opened == SQLITE_OK) {
      // Never the last connection to close: the store's own closes after it and checkpoints then.
      sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      // A connection finds the file in WAL mode at its first read; until then a checkpoint does nothing.
      int rc = sqlite3_exec(raw, "PRAGMA schema_version", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_wal_checkpoint_v2(raw, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        base::log::debug("mirrel::daemon::store", "background checkpoint: {}", sqlite3_errmsg(raw));
      }
    } else {
      base::log::debug("mirrel::daemon::store", "background checkpoint: {}", sqlite3_errstr(opened));
    }
    done->store(true);
  });
  return checkpoint;
}

void BackgroundCheckpoint::wait() {
  if (thread_.joinable()) thread_.join();
  done_.reset();
}

}  // namespace mirrel::daemon
