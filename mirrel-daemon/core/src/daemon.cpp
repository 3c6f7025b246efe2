// Putting the daemon together, and its one poll loop.
#include "mirrel_daemon/core/daemon.hpp"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "mirrel_daemon/core/daemon_core.hpp"
#include "mirrel_daemon/core/daemon_only_config.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"
#include "mirrel_daemon/history/history_path.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon";

// How often entries past history.max_age_days are looked for, and how many go in one write.
constexpr std::chrono::hours age_check_interval{24};
constexpr std::uint64_t age_round = 1000;

// How long the replies in flight may take once a stop was asked for.
constexpr std::chrono::seconds stop_grace{2};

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

std::size_t max_request_bytes(const config::BehaviorConfig& behavior) {
  constexpr std::uint64_t room = 64 * 1024;
  const std::uint64_t image = (behavior.max_image_size + 2) / 3 * 4;
  // A text character may need six bytes as a JSON escape (\u001f).
  const std::uint64_t text = std::min<std::uint64_t>(behavior.max_length, UINT64_MAX / 8) * 6;
  return static_cast<std::size_t>(std::min<std::uint64_t>(std::max(image, text), SIZE_MAX / 4) + room);
}

MonitorOptions monitor_options(const config::Config& config) {
  MonitorOptions options;
  options.watch_clipboard = config.behavior.watch_clipboard;
  options.watch_primary = config.behavior.watch_primary;
  options.primary_debounce = std::chrono::milliseconds(std::min<std::uint64_t>(config.behavior.primary_debounce_ms, 60'000));
  options.poll_interval = std::chrono::milliseconds(std::clamp<std::uint64_t>(config.behavior.poll_interval_ms, 10, 60'000));
  options.max_text_bytes = config.behavior.max_length;
  options.max_image_bytes = config.behavior.max_image_size;
  // Room for the largest copy while another one (a hand-over, a paste, PRIMARY) is read.
  const std::uint64_t largest = std::max<std::uint64_t>(options.max_text_bytes, options.max_image_bytes);
  options.conversion_budget_bytes = std::max<std::uint64_t>(std::min(largest, UINT64_MAX / 4) * 2, 1024 * 1024);
  return options;
}

DaemonCore::DaemonCore(DaemonSetup setup, config::Config config, ContentFilter filter, Store store,
                       ClipboardMonitor monitor, ClipboardOwner owner, Server server, SignalFd signals)
    : setup_(std::move(setup)),
      config_(std::move(config)),
      rules_(std::move(filter), recording_options(config_), recording_hooks()),
      store_(std::move(store)),
      monitor_(std::move(monitor)),
      owner_(std::move(owner)),
      server_(std::move(server)),
      signals_(std::move(signals)) {
  server_.on_request = [this](ClientId client, auto command) { on_request(client, std::move(command)); };
  monitor_.is_own_window = [this](xcb_window_t window) { return window == owner_.window(); };
  monitor_.ignore_owner = [this](const std::optional<WindowClass>& owner_class) {
    return rules_.ignores_owner(owner_class);
  };
  monitor_.on_capture = [this](Capture capture) { rules_.on_capture(std::move(capture)); };
  monitor_.on_owner_changed = [this](Selection selection, xcb_window_t new_owner) {
    rules_.on_owner_changed(selection, new_owner);
  };
  monitor_.on_owner_gone = [this](Selection selection, xcb_window_t old_owner, xcb_timestamp_t time,
                                  bool closed_mid_read) {
    rules_.on_owner_gone(selection, old_owner, time, closed_mid_read);
  };
  owner_.on_hand_over = [this](HandOver request) { rules_.on_hand_over(std::move(request)); };
}

RecordingHooks DaemonCore::recording_hooks() {
  RecordingHooks hooks;
  hooks.add = [this](const Content& content, std::optional<std::string> source, bool deduplicate,
                     std::uint64_t max_entries) { return store_.add(content, std::move(source), deduplicate, max_entries); };
  hooks.content = [this](std::uint64_t id) { return store_.content(id); };
  hooks.added = [this](const Store::Added& added) {
    publish(ipc::EventKind::Added, {{"entry", ipc::protocol::entry_to_json(added.entry)}});
    for (std::uint64_t dropped : added.dropped) publish(ipc::EventKind::Deleted, {{"id", dropped}});
  };
  hooks.take = [this](Content content, std::function<void(std::expected<void, Error>)> done) {
    owner_.take(Selection::Clipboard, std::move(content), std::move(done));
  };
  hooks.take_at = [this](Content content, xcb_timestamp_t time) {
    return owner_.take_at(Selection::Clipboard, std::move(content), time);
  };
  hooks.owns_clipboard = [this] { return owner_.owns(Selection::Clipboard); };
  hooks.answer_hand_over = [this](const HandOver& request, bool kept) { owner_.answer_hand_over(request, kept); };
  hooks.save_clipboard = [this](xcb_timestamp_t time, std::vector<xcb_atom_t> targets, std::chrono::milliseconds limit,
                                std::function<void(std::expected<Capture, Error>)> done) {
    monitor_.save_clipboard(time, std::move(targets), limit, std::move(done));
  };
  return hooks;
}

void DaemonCore::request_stop() {
  if (stopping_) return;
  stopping_ = true;
  log_info(log_target, "stopping");
}

void DaemonCore::on_signal(int signo) {
  if (signo == SIGHUP) {
    if (auto reloaded = reload_config(); !reloaded) {
      log_error(log_target, fmt::format("reload failed, keeping the running configuration: {}", reloaded.error().message()));
    }
    return;
  }
  request_stop();
}

std::expected<void, Error> DaemonCore::keep_for_days(std::uint64_t max_age_days) {
  max_age_days_ = max_age_days;
  return drop_old_entries();
}

std::expected<void, Error> DaemonCore::drop_old_entries() {
  next_age_check_ = Clock::now() + age_check_interval;
  while (true) {
    auto dropped = store_.trim_by_age(max_age_days_, age_round);
    if (!dropped) return std::unexpected(dropped.error());
    for (std::uint64_t id : *dropped) publish(ipc::EventKind::Deleted, {{"id", id}});
    if (dropped->size() < age_round) return {};
  }
}

std::expected<void, Error> DaemonCore::run() {
  log_info(log_target, fmt::format("serving at {}", config_.socket_path().string()));
  std::optional<Clock::time_point> stop_deadline;
  std::vector<pollfd> fds;
  while (true) {
    // A reply wait inside libxcb can leave events queued without the socket being readable.
    if (auto drained = monitor_.dispatch(); !drained) return std::unexpected(drained.error());
    if (auto drained = owner_.dispatch(); !drained) return std::unexpected(drained.error());
    if (fatal_) return std::unexpected(*fatal_);

    if (stopping_) {
      if (!stop_deadline) {
        stop_deadline = Clock::now() + stop_grace;
        // A long search is interrupted rather than waited for; its client is told why.
        stop_searches();
      }
      if (!server_.has_pending_replies() || Clock::now() >= *stop_deadline) return {};
    }

    fds.clear();
    fds.push_back({signals_.fd(), POLLIN, 0});
    fds.push_back({monitor_.fd(), POLLIN, 0});
    fds.push_back({owner_.fd(), POLLIN, 0});
    const std::size_t server_first = fds.size();
    for (const pollfd& p : server_.poll_fds()) fds.push_back(p);
    // Last, after the server's: answer_searches runs after on_ready, whatever the order.
    if (searches_) fds.push_back({searches_->fd(), POLLIN, 0});

    std::optional<Clock::time_point> deadline;
    earliest(deadline, monitor_.next_deadline());
    earliest(deadline, owner_.next_deadline());
    earliest(deadline, server_.next_deadline());
    earliest(deadline, stop_deadline);
    earliest(deadline, next_age_check_);

    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
    if (ready < 0 && errno != EINTR) return std::unexpected(Error::io(ForeignError::os(errno)));

    if (ready > 0) {
      if (fds[0].revents & POLLIN) {
        while (auto signo = signals_.read()) on_signal(*signo);
      }
      if (fds[1].revents) {
        if (auto r = monitor_.dispatch(); !r) return std::unexpected(r.error());
      }
      if (fds[2].revents) {
        if (auto r = owner_.dispatch(); !r) return std::unexpected(r.error());
      }
      server_.on_ready(std::span<const pollfd>(fds).subspan(server_first));
      if (searches_ && fds.back().revents != 0) answer_searches();
    }
    const auto now = Clock::now();
    if (auto d = monitor_.next_deadline(); d && *d <= now) monitor_.on_deadline(now);
    if (auto d = owner_.next_deadline(); d && *d <= now) owner_.on_deadline(now);
    if (auto d = server_.next_deadline(); d && *d <= now) server_.on_deadline(now);
    if (next_age_check_ <= now) {
      if (auto dropped = drop_old_entries(); !dropped) {
        log_error(log_target, fmt::format("could not drop entries past history.max_age_days: {}",
                                          dropped.error().message()));
      }
    }
  }
}

Daemon::Daemon(std::unique_ptr<DaemonCore> core) : core_(std::move(core)) {}
Daemon::~Daemon() = default;

std::expected<std::unique_ptr<Daemon>, Error> Daemon::create(const DaemonSetup& setup, config::Config loaded) {
  auto max_age_days = read_max_age_days(setup.config_path);
  if (!max_age_days) return std::unexpected(max_age_days.error());
  auto config = std::optional<config::Config>(std::move(loaded));
  auto filter = ContentFilter::create(*config);
  if (!filter) return std::unexpected(filter.error());

  // Signals are taken first, so a SIGTERM during start-up is handled by the loop, not by default.
  auto signals = SignalFd::create();
  if (!signals) return std::unexpected(signals.error());

  auto monitor = ClipboardMonitor::create(setup.display, monitor_options(*config));
  if (!monitor) return std::unexpected(monitor.error());
  auto owner = ClipboardOwner::create(setup.display);
  if (!owner) return std::unexpected(owner.error());

  ServerOptions server_options;
  server_options.path = config->socket_path();
  server_options.max_request_bytes = max_request_bytes(config->behavior);
  server_options.max_buffered_bytes = 2 * server_options.max_request_bytes;
  // The socket is taken before the core exists (a second daemon must be told apart first); the
  // server's hook reaches the core through this slot once it is built.
  auto core_slot = std::make_shared<DaemonCore*>(nullptr);
  auto server = Server::create(server_options, [core_slot](ClientId client) {
    if (*core_slot != nullptr) (*core_slot)->on_client_closed(client);
  });
  if (!server) return std::unexpected(server.error());
  // After the socket, so a second daemon reports the first one rather than its manager selection.
  if (auto claimed = owner->claim_manager(); !claimed) return std::unexpected(claimed.error());

  // The history is opened last: a daemon that cannot serve never touches it.
  std::expected<Store, Error> store = std::unexpected(Error::other(""));
  // An in-memory history has no file a second connection could read: it is searched on the loop.
  std::optional<std::filesystem::path> store_path;
  if (config->history.persist) {
    auto path = history_path(config->history);
    if (!path) {
      return std::unexpected(Error::config("no home folder to keep the history in; set history.persist_path"));
    }
    store = Store::open(*path);
    store_path = *path;
  } else {
    store = Store::open_in_memory();
  }
  if (!store) return std::unexpected(store.error());
  if (auto trimmed = store->trim(config->history.max_entries); !trimmed) return std::unexpected(trimmed.error());

  auto core = std::make_unique<DaemonCore>(setup, std::move(*config), std::move(*filter), std::move(*store),
                                           std::move(*monitor), std::move(*owner), std::move(*server),
                                           std::move(*signals));
  *core_slot = core.get();
  if (store_path) {
    SearchReader::Options options;
    // A test seam: a FIFO that holds each search until the test writes a byte to it.
    if (const char* gate = std::getenv("MIRREL_TEST_SEARCH_GATE"); gate != nullptr && *gate != '\0') {
      options.gate = gate;
    }
    auto reader = SearchReader::start(*store_path, std::move(options));
    if (reader) {
      core->search_beside(std::move(*reader));
    } else {
      log_warn(log_target, fmt::format("searching on the main loop: cannot open a second connection to the history: {}",
                                       reader.error().message()));
    }
  }
  if (auto dropped = core->keep_for_days(*max_age_days); !dropped) return std::unexpected(dropped.error());
  return std::unique_ptr<Daemon>(new Daemon(std::move(core)));
}

std::expected<void, Error> Daemon::run() { return core_->run(); }

}  // namespace mirrel::daemon
