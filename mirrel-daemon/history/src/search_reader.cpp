// The reader thread: its connection, its queue and the eventfd the loop hears it through.
#include "mirrel_daemon/history/search_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mirrel_daemon/history/search_index.hpp"
#include "mirrel_daemon/history/sqlite_support.hpp"

namespace mirrel::daemon {
namespace {

// SQLite virtual machine steps between two looks at the stop flag.
constexpr int kStepsBetweenChecks = 10000;
// A reader waits this long (ms) for the writer's lock in the rare cases WAL makes it wait.
constexpr int kBusyTimeoutMs = 2000;

void signal_fd(int fd) {
  const std::uint64_t one = 1;
  // An eventfd's counter cannot overflow from these few writes; EINTR is not possible for it.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

}  // namespace

std::expected<std::unique_ptr<SearchReader>, Error> SearchReader::start(const std::filesystem::path& database,
                                                                        Options options) {
  std::unique_ptr<SearchReader> reader(new SearchReader());
  reader->options_ = std::move(options);
  reader->ready_ = base::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  reader->woken_ = base::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!reader->ready_ || !reader->woken_) return std::unexpected(Error::io(ForeignError::os(errno)));

  sqlite3* raw = nullptr;
  // NOMUTEX: the connection is the thread's alone. NOFOLLOW: a link swapped in at the path since
  // the store opened it is not followed.
  const int rc = sqlite3_open_v2(
      database.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE,
      nullptr);
  reader->db_.reset(raw);
  if (rc != SQLITE_OK) return std::unexpected(raw != nullptr ? sqlite::error(raw) : sqlite::error(rc));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (search_index::register_functions(raw) != SQLITE_OK) return std::unexpected(sqlite::error(raw));
  sqlite3_progress_handler(raw, kStepsBetweenChecks, &SearchReader::progress, reader.get());

  reader->thread_ = std::thread([r = reader.get()] { r->serve(); });
  return reader;
}

SearchReader::~SearchReader() { stop(); }

int SearchReader::progress(void* self) {
  return static_cast<SearchReader*>(self)->interrupted_.load(std::memory_order_relaxed) ? 1 : 0;
}

bool SearchReader::submit(std::uint64_t ticket, std::string query, std::uint64_t limit) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() + (running_ ? 1 : 0) >= options_.max_pending) return false;
    queue_.push_back(Job{ticket, std::move(query), limit});
  }
  wanted_.notify_one();
  return true;
}

void SearchReader::cancel(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [ticket](const Job& job) { return job.ticket == ticket; });
}

std::vector<SearchReader::Found> SearchReader::take() {
  std::uint64_t count = 0;
  // Read first: a result pushed after the swap writes the counter again.
  [[maybe_unused]] const ssize_t read = ::read(ready_.get(), &count, sizeof count);
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

std::vector<std::uint64_t> SearchReader::stop() {
  std::vector<std::uint64_t> unanswered;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      interrupted_ = true;
      // The flag covers a search about to begin; sqlite3_interrupt one already running.
      if (db_) sqlite3_interrupt(db_.get());
      if (woken_) signal_fd(woken_.get());
    }
  }
  wanted_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (const Job& job : queue_) unanswered.push_back(job.ticket);
  queue_.clear();
  if (running_) unanswered.push_back(*std::exchange(running_, std::nullopt));
  return unanswered;
}

bool SearchReader::pass_gate() {
  base::UniqueFd gate(::open(options_.gate->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!gate) return true;
  pollfd fds[2] = {{gate.get(), POLLIN, 0}, {woken_.get(), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {}
  if (fds[1].revents != 0) return false;
  char byte = 0;
  [[maybe_unused]] const ssize_t read = ::read(gate.get(), &byte, 1);
  return true;
}

void SearchReader::serve() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wanted_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      running_ = job.ticket;
    }
    if (options_.gate && !pass_gate()) return;
    auto entries = search_index::search(db_.get(), job.query, job.limit);
    {
      std::lock_guard lock(mutex_);
      // Stopped meanwhile: the search was interrupted and `stop` answers it.
      if (stopping_) return;
      running_.reset();
      done_.push_back(Found{job.ticket, std::move(entries)});
    }
    signal_fd(ready_.get());
  }
}

}  // namespace mirrel::daemon
