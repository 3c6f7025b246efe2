#include "test_support/small_disk.hpp"

#include <sys/mount.h>

#include <cstdio>
#include <string>

namespace test_support {

SmallDisk::SmallDisk() {
  std::filesystem::create_directory(mount_point_);
  mounted_ = ::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() const {
  const auto filler = mount_point_ / "filler";
  if (std::FILE* f = std::fopen(filler.c_str(), "ab")) {
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
    std::fclose(f);
  }
  // Then byte by byte, so that the last partial page is taken too.
  while (std::FILE* g = std::fopen(filler.c_str(), "ab")) {
    const bool more = std::fputc('f', g) != EOF && std::fflush(g) == 0;
    std::fclose(g);
    if (!more) break;
  }
}

void SmallDisk::empty() const {
  std::error_code ignored;
  std::filesystem::remove(mount_point_ / "filler", ignored);
}

}  // namespace test_support
