// Putting the daemon together, and its one poll loop.
#include "mirrel_daemon/core/daemon.hpp"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "mirrel_daemon/core/daemon_core.hpp"
#include "mirrel_daemon/core/daemon_only_config.hpp"
#include "mirrel_daemon/history/history_path.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon";

// How often entries past history.max_age_days are looked for, and how many go in one write.
constexpr std::chrono::hours age_check_interval{24};
constexpr std::uint64_t age_round = 1000;

// How long after a drop by a limit (max_entries, max_age_days) its purge waits for more of them.
constexpr std::chrono::seconds purge_delay{1};
// How long the loop is idle before what it freed goes back to the system.
constexpr std::chrono::seconds trim_after_idle{2};
// The loop's time for one slice of a purge; other clients are served between slices.
constexpr std::chrono::milliseconds purge_slice{20};
// How long a removal's reply waits for the purge: within the clients' 5 s reply timeout. Past it
// the reply says the row is gone (its content and preview are, from every file) and the index's
// terms follow in the background, the mark beside the database kept until then.
constexpr std::chrono::seconds longest_purge_wait{4};
// What a stop gives the purge before it leaves the rest to the next start.
constexpr std::chrono::seconds purge_at_stop{1};

// How long the replies in flight may take once a stop was asked for.
constexpr std::chrono::seconds stop_grace{2};

std::chrono::nanoseconds boot_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

void earliest(std::optional<Clock::time_point>& into, std::optional<Clock::time_point> other) {
  if (other && (!into || *other < *into)) into = other;
}

}  // namespace

std::expected<config::Config, Error> load_daemon_config(const std::optional<std::filesystem::path>& path) {
  config::Config config;
  if (path) {
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) {
      auto loaded = config::Config::load_file(*path);
      if (!loaded) return std::unexpected(loaded.error());
      config = std::move(*loaded);
    }
  }
  if (!is_log_level(config.daemon.log_level)) {
    return std::unexpected(Error::config(fmt::format(
        "daemon.log_level is \"{}\"; it takes trace, debug, info, warn, error or off", config.daemon.log_level)));
  }
  return config;
}

DaemonCore::DaemonCore(DaemonSetup setup, config::Config config, DaemonLimits limits, ContentFilter filter,
                       SignalFd signals)
    : signals_(std::move(signals)),
      setup_(std::move(setup)),
      config_(std::move(config)),
      limits_(std::move(limits)),
      rules_(std::move(filter), recording_options(config_), history_, clipboard_) {}

std::expected<std::unique_ptr<DaemonCore>, Error> DaemonCore::create(DaemonSetup setup, config::Config config) {
  auto max_age_days = read_max_age_days(setup.config_path);
  if (!max_age_days) return std::unexpected(max_age_days.error());
  auto filter = ContentFilter::create(config);
  if (!filter) return std::unexpected(filter.error());
  // Signals are taken first, so a SIGTERM during start-up is handled by the loop, not by default.
  auto signals = SignalFd::create();
  if (!signals) return std::unexpected(signals.error());
  const DaemonLimits limits = daemon_limits(config);
  std::unique_ptr<DaemonCore> core(
      new DaemonCore(std::move(setup), std::move(config), limits, std::move(*filter), std::move(*signals)));
  if (auto made = core->make_parts(); !made) return std::unexpected(made.error());
  if (auto dropped = core->keep_for_days(*max_age_days); !dropped) return std::unexpected(dropped.error());
  return core;
}

std::expected<void, Error> DaemonCore::make_parts() {
  // Owner changes, captures and hand-overs go to the recording rules (captures less the
  // compositor bridge's echoes of Wayland copies).
  auto monitor = ClipboardMonitor::create(setup_.display, limits_.monitor, &monitor_listener_);
  if (!monitor) return std::unexpected(monitor.error());
  monitor_.emplace(std::move(*monitor));

  auto owner = ClipboardOwner::create(setup_.display, &rules_);
  if (!owner) return std::unexpected(owner.error());
  owner_.emplace(std::move(*owner));

  ServerOptions server_options;
  server_options.path = config_.socket_path();
  server_options.max_request_bytes = limits_.server.max_request_bytes;
  server_options.max_buffered_bytes = limits_.server.max_buffered_bytes;
  // Its requests go to `requests_`, made with the store below; none is read before the loop runs.
  auto server = Server::create(std::move(server_options));
  if (!server) return std::unexpected(server.error());
  server_.emplace(std::move(*server));
  // After the socket, so a second daemon reports the first one rather than its manager selection.
  if (auto claimed = owner_->claim_manager(); !claimed) return std::unexpected(claimed.error());
  connect_wayland();

  // The history is opened last: a daemon that cannot serve never touches it.
  std::expected<Store, Error> store = std::unexpected(Error::other(""));
  if (config_.history.persist) {
    auto path = history_path(config_.history);
    if (!path) {
      return std::unexpected(Error::config("no home folder to keep the history in; set history.persist_path"));
    }
    store = Store::open(*path);
  } else {
    store = Store::open_in_memory();
  }
  if (!store) return std::unexpected(store.error());
  if (auto trimmed = store->trim(config_.history.max_entries); !trimmed) return std::unexpected(trimmed.error());
  store_.emplace(std::move(*store));
  // Images' pictures are made beside the loop; without the thread they get none.
  if (auto pictures = ThumbnailWorker::start()) {
    pictures_ = std::move(*pictures);
  } else {
    base::log::warn(log_target, "no pictures of images are made: {}", pictures.error().message());
  }
  requests_.emplace(RequestPorts{*store_, rules_, clipboard_, replies_, replies_, *this, *this},
                    RequestLimits{limits_.max_text_bytes, limits_.max_image_bytes});
  server_->set_handler(&*requests_);
  // An in-memory history has no file a second connection could read: it is searched on the loop.
  if (store_->path()) {
    auto reader = SearchReader::start(*store_->path(), setup_.search_options);
    if (reader) {
      requests_->search_beside(std::move(*reader));
    } else {
      base::log::warn(log_target, "searching on the main loop: cannot open a second connection to the history: {}",
                      reader.error().message());
    }
  }
  return {};
}

void DaemonCore::on_signal(int signo) {
  if (signo == SIGHUP) {
    if (auto reloaded = reload(); !reloaded) {
      base::log::error(log_target, "reload failed, keeping the running configuration: {}", reloaded.error().message());
    }
    return;
  }
  stop();
}

std::expected<void, Error> DaemonCore::keep_for_days(std::uint64_t max_age_days) {
  max_age_days_ = max_age_days;
  return drop_old_entries();
}

std::expected<void, Error> DaemonCore::drop_old_entries() {
  next_age_check_ = Clock::now() + age_check_interval;
  next_age_check_boot_ = boot_time() + age_check_interval;
  while (true) {
    auto dropped = store_->trim_by_age(max_age_days_, age_round);
    if (!dropped) return std::unexpected(dropped.error());
    for (std::uint64_t id : *dropped) publish(ipc::EventKind::Deleted, {{"id", id}});
    if (dropped->size() < age_round) return {};
  }
}

std::expected<void, Error> DaemonCore::run() {
  base::log::info(log_target, "serving at {}", config_.socket_path().string());
  std::optional<Clock::time_point> stop_deadline;
  std::vector<pollfd> fds;
  while (true) {
    // A reply wait inside libxcb can leave events queued without the socket being readable.
    if (auto drained = monitor_->dispatch(); !drained) return std::unexpected(drained.error());
    if (auto drained = owner_->dispatch(); !drained) return std::unexpected(drained.error());

    if (stopping_) {
      if (!stop_deadline) {
        stop_deadline = Clock::now() + stop_grace;
        // A long search is interrupted rather than waited for; its client is told why.
        requests_->stop_searches();
      }
      // The removals' rows are gone already: their replies are not kept from the stop.
      answer_purge_waiters(true);
      if (!server_->has_pending_replies() || Clock::now() >= *stop_deadline) {
        const auto until = Clock::now() + purge_at_stop;
        while (store_->purge_pending() && Clock::now() < until) {
          if (auto done = store_->purge_slice(purge_slice); !done) break;
        }
        return {};
      }
    }

    fds.clear();
    fds.push_back({signals_.fd(), POLLIN, 0});
    fds.push_back({monitor_->fd(), POLLIN, 0});
    fds.push_back({owner_->fd(), POLLIN, 0});
    const std::size_t wayland_first = fds.size();
    if (wayland_) std::ranges::copy(wayland_->poll_fds(), std::back_inserter(fds));
    const std::size_t pictures_at = fds.size();
    const bool picturing = history_.pictures_fd() >= 0;
    if (picturing) fds.push_back({history_.pictures_fd(), POLLIN, 0});
    const std::size_t server_first = fds.size();
    for (const pollfd& p : server_->poll_fds()) fds.push_back(p);
    // Last, after the server's: answer_searches runs after on_ready, whatever the order.
    const bool searching = requests_->searches_fd() >= 0;
    if (searching) fds.push_back({requests_->searches_fd(), POLLIN, 0});

    std::optional<Clock::time_point> deadline;
    earliest(deadline, monitor_->next_deadline());
    earliest(deadline, owner_->next_deadline());
    if (wayland_) earliest(deadline, wayland_->next_deadline());
    earliest(deadline, server_->next_deadline());
    earliest(deadline, stop_deadline);
    earliest(deadline, next_age_check_);
    if (store_->purge_pending() && !purge_due_) purge_due_ = Clock::now() + purge_delay;
    earliest(deadline, purge_due_);
    for (const auto& waiter : purge_waiters_) earliest(deadline, waiter.answer_by);
    earliest(deadline, trim_due_);

    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
    if (ready < 0 && errno != EINTR) return std::unexpected(Error::io(ForeignError::os(errno)));

    if (ready > 0) {
      trim_due_ = Clock::now() + trim_after_idle;
      if (fds[0].revents & POLLIN) {
        while (auto signo = signals_.read()) on_signal(*signo);
      }
      if (fds[1].revents) {
        if (auto r = monitor_->dispatch(); !r) return std::unexpected(r.error());
      }
      if (fds[2].revents) {
        if (auto r = owner_->dispatch(); !r) return std::unexpected(r.error());
      }
      if (wayland_) on_wayland_ready(std::span<const pollfd>(fds).subspan(wayland_first, pictures_at - wayland_first));
      if (picturing && fds[pictures_at].revents != 0) history_.keep_pictures();
      server_->on_ready(std::span<const pollfd>(fds).subspan(server_first));
      if (searching && fds.back().revents != 0) requests_->answer_searches();
    }
    const auto now = Clock::now();
    if (auto d = monitor_->next_deadline(); d && *d <= now) monitor_->on_deadline(now);
    if (auto d = owner_->next_deadline(); d && *d <= now) owner_->on_deadline(now);
    if (auto d = wayland_ ? wayland_->next_deadline() : std::nullopt; d && *d <= now) wayland_->on_deadline(now);
    if (auto d = server_->next_deadline(); d && *d <= now) server_->on_deadline(now);
    // The poll wakes at least once a minute, so a day passed during a suspend is seen soon after.
    if (next_age_check_ <= now || boot_time() >= next_age_check_boot_) {
      if (auto dropped = drop_old_entries(); !dropped) {
        base::log::error(log_target, "could not drop entries past history.max_age_days: {}", dropped.error().message());
      }
    }
    if (trim_due_ && *trim_due_ <= now) {
      trim_due_.reset();
      // The heap's free pages (a copy of megabytes leaves many) and SQLite's page cache.
      store_->release_memory();
      malloc_trim(0);
    }
    if (purge_due_ && *purge_due_ <= Clock::now()) {
      purge_removed();
    } else {
      answer_purge_waiters(false);
    }
  }
}

void DaemonCore::purge_removed() {
  purge_due_.reset();
  if (store_->purge_pending()) {
    auto done = store_->purge_slice(purge_slice);
    if (!done) {
      // Tried again a moment later; the marker beside the database has the next start do it too.
      base::log::error(log_target, "could not purge removed entries: {}", done.error().message());
      purge_due_ = Clock::now() + purge_delay;
    } else if (!*done) {
      // The next slice once the clients ready now are served; a moment later, so a purge that
      // waits on its background checkpoint does not spin the loop.
      purge_due_ = Clock::now() + std::chrono::milliseconds(1);
    }
  }
  answer_purge_waiters(false);
}

void DaemonCore::answer_purge_waiters(bool all) {
  if (purge_waiters_.empty()) return;
  all = all || !store_->purge_pending();
  const auto now = Clock::now();
  std::vector<PurgeWaiter> waiting = std::move(purge_waiters_);
  purge_waiters_.clear();
  for (auto& waiter : waiting) {
    if (all || waiter.answer_by <= now) {
      waiter.done();
    } else {
      purge_waiters_.push_back(std::move(waiter));
    }
  }
}

void DaemonCore::when_purged(std::function<void()> done) {
  purge_waiters_.push_back({Clock::now() + longest_purge_wait, std::move(done)});
  // A small history is purged in this first slice, and the reply goes at once.
  purge_removed();
}

Daemon::Daemon(std::unique_ptr<DaemonCore> core) : core_(std::move(core)) {}
Daemon::~Daemon() = default;

std::expected<std::unique_ptr<Daemon>, Error> Daemon::create(const DaemonSetup& setup, config::Config config) {
  auto core = DaemonCore::create(setup, std::move(config));
  if (!core) return std::unexpected(core.error());
  return std::unique_ptr<Daemon>(new Daemon(std::move(*core)));
}

std::expected<void, Error> Daemon::run() { return core_->run(); }

}  // namespace mirrel::daemon
