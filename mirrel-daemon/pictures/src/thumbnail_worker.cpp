// The picture thread: its queue and the eventfd the loop hears it through.
#include "mirrel_daemon/pictures/thumbnail_worker.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace mirrel::daemon {

std::expected<std::unique_ptr<ThumbnailWorker>, Error> ThumbnailWorker::start(ThumbnailBounds bounds) {
  std::unique_ptr<ThumbnailWorker> worker(new ThumbnailWorker(bounds));
  worker->ready_ = base::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!worker->ready_) return std::unexpected(Error::io(ForeignError::os(errno)));
  worker->thread_ = std::thread([w = worker.get()] { w->serve(); });
  return worker;
}

ThumbnailWorker::~ThumbnailWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wanted_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ThumbnailWorker::submit(std::uint64_t id, std::string mime_type, std::string image) {
  {
    std::lock_guard lock(mutex_);
    // Pictures made and not yet taken count too: nothing here grows while the loop is busy.
    if (stopping_ || queue_.size() + (busy_ ? 1 : 0) + done_.size() >= kMostPendingThumbnails) return false;
    queue_.push_back(Job{id, std::move(mime_type), std::move(image)});
  }
  wanted_.notify_one();
  return true;
}

std::vector<ThumbnailWorker::Made> ThumbnailWorker::take() {
  std::uint64_t count = 0;
  // Read first: a picture pushed after the swap writes the counter again.
  [[maybe_unused]] const ssize_t read = ::read(ready_.get(), &count, sizeof count);
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void ThumbnailWorker::serve() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wanted_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    Made made{job.id, std::unexpected(ThumbnailError::Undecodable), {}};
    made.png = make_thumbnail(job.mime_type, job.image, bounds_, &made.detail);
    // The image's bytes go now, not when the next job replaces them.
    job = Job{};
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
      done_.push_back(std::move(made));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(ready_.get(), &one, sizeof one);
  }
}

}  // namespace mirrel::daemon
