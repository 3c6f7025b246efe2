// Pictures made on a thread of their own, so that decoding a large or hostile image never holds
// the daemon's loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "mirrel/error.hpp"
#include "mirrel_daemon/pictures/thumbnail.hpp"

namespace mirrel::daemon {

/// Images waiting for their picture, the one being made and those made but not yet taken
/// included; beyond them an image gets none.
/// Each holds a copy of its image, so this bounds what the queue holds to a few of the largest.
inline constexpr std::size_t kMostPendingThumbnails = 4;

/// One thread and its bounded queue. Every member is called from the daemon's loop; the thread
/// touches nothing but the queues. Not movable: the thread refers to it.
class ThumbnailWorker {
 public:
  /// A picture made, or why none was, for the entry it was asked for.
  struct Made {
    std::uint64_t id = 0;
    std::expected<std::string, ThumbnailError> png;
    std::string detail;  // the decoder's own message, when it gave one
  };

  /// Starts the thread; an error when no eventfd can be made.
  static std::expected<std::unique_ptr<ThumbnailWorker>, Error> start(ThumbnailBounds bounds = {});
  /// Stops and joins the thread; the picture being made is finished first, the queued are dropped.
  ~ThumbnailWorker();
  ThumbnailWorker(const ThumbnailWorker&) = delete;
  ThumbnailWorker& operator=(const ThumbnailWorker&) = delete;

  /// Queues entry `id`'s image for its picture; false when `kMostPendingThumbnails` wait already.
  bool submit(std::uint64_t id, std::string mime_type, std::string image);
  /// Readable while made pictures wait to be taken.
  int fd() const { return ready_.get(); }
  /// The pictures made, oldest first.
  std::vector<Made> take();

 private:
  struct Job {
    std::uint64_t id = 0;
    std::string mime_type;
    std::string image;
  };

  explicit ThumbnailWorker(ThumbnailBounds bounds) : bounds_(bounds) {}
  void serve();

  ThumbnailBounds bounds_;
  base::UniqueFd ready_;  // eventfd: pictures wait in done_
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::deque<Job> queue_;
  bool busy_ = false;      // a picture is being made; under mutex_
  bool stopping_ = false;  // under mutex_
  std::vector<Made> done_;
  std::thread thread_;
};

}  // namespace mirrel::daemon
