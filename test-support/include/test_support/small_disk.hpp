// A full disk, made for real: a 4 MiB tmpfs mounted on a private folder (root only, and only
// where mounting is allowed), which a filler file then fills to the last byte.
#pragma once

#include <filesystem>

#include "test_support/temp_dir.hpp"

namespace test_support {

class SmallDisk {
 public:
  SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return mount_point_; }
  /// Writes to a filler file at the disk's top until not one more byte fits.
  void fill() const;
  /// Removes the filler file: the disk has room again.
  void empty() const;

 private:
  TempDir dir_;
  std::filesystem::path mount_point_ = dir_.path() / "disk";
  bool mounted_ = false;
};

}  // namespace test_support
