// The purge marker: an empty file beside the database, made before a removal commits.
#include "mirrel_daemon/history/purge_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace mirrel::daemon {

namespace {

std::filesystem::path marker_of(const std::filesystem::path& database) { return database.native() + "-purge"; }

}  // namespace

void mark_purge_pending(const std::filesystem::path& database) {
  base::UniqueFd fd(
      ::open(marker_of(database).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
}

bool purge_is_pending(const std::filesystem::path& database) {
  struct stat st {};
  return ::lstat(marker_of(database).c_str(), &st) == 0;
}

void clear_purge_mark(const std::filesystem::path& database) { ::unlink(marker_of(database).c_str()); }

}  // namespace mirrel::daemon
