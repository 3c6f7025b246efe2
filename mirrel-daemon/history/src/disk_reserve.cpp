// The reserve file: allocated blocks, not a sparse file, so releasing it really frees space.
#include "mirrel_daemon/history/disk_reserve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace mirrel::daemon {

namespace {

std::filesystem::path reserve_of(const std::filesystem::path& database) { return database.native() + "-reserve"; }

}  // namespace

bool keep_reserve(const std::filesystem::path& database) {
  base::UniqueFd fd(
      ::open(reserve_of(database).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (st.st_blocks * 512 >= kReserveBytes) return true;
  // posix_fallocate allocates the blocks (a truncate would only make a hole), all or none.
  return ::posix_fallocate(fd.get(), 0, kReserveBytes) == 0;
}

bool has_room_for(const std::filesystem::path& database, std::uint64_t bytes) {
  struct statvfs fs {};
  if (::statvfs(database.parent_path().c_str(), &fs) != 0) return true;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize >= bytes;
}

bool release_reserve(const std::filesystem::path& database) {
  const auto path = reserve_of(database);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_blocks == 0) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace mirrel::daemon
