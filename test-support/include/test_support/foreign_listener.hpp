// A socket listener run by another local user, for the cases where someone else took the path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

/// The user the hostile side runs as: "nobody" on Debian.
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

/// A child process that becomes `kOtherUid` and listens at `path`, answering every connection
/// at once with `reply` and counting the bytes clients write to it. Needs root (to change user);
/// the folder of `path` must let that user create files there (mode 1777 plays /tmp).
/// Makes `parent`/tmp a sticky, world-writable folder that plays the shared /tmp, and opens
/// `parent` for other users to pass through; returns the new folder.
std::filesystem::path make_shared_tmp(const std::filesystem::path& parent);

class ForeignListener {
 public:
  /// Starts the child and waits until it listens; nothing when not root or it could not listen.
  static std::optional<ForeignListener> start(const std::filesystem::path& path, std::string reply);
  ForeignListener(ForeignListener&& other) noexcept;
  ForeignListener& operator=(ForeignListener&&) = delete;
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  ~ForeignListener();  // stops the child if `stop` was not called

  /// Stops the child; the bytes all clients wrote to it, or nothing when the child failed.
  std::optional<std::size_t> stop();

 private:
  ForeignListener(pid_t pid, int control, int result) : pid_(pid), control_(control), result_(result) {}

  pid_t pid_ = -1;
  int control_ = -1;  // closed by the parent to tell the child to end
  int result_ = -1;   // the child's count arrives here
};

}  // namespace test_support
