// The daemon's state and the handlers its loop calls: requests, captures, ownership changes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mirrel/config/types.hpp"
#include "mirrel/error.hpp"
#include "mirrel/ipc/event_kind.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/core/daemon_limits.hpp"
#include "mirrel_daemon/core/daemon_ports.hpp"
#include "mirrel_daemon/core/daemon_setup.hpp"
#include "mirrel_daemon/core/signal_fd.hpp"
#include "mirrel_daemon/history/search_reader.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "mirrel_daemon/recording/content_filter.hpp"
#include "mirrel_daemon/recording/recording_rules.hpp"
#include "mirrel_daemon/requests/requests.hpp"
#include "mirrel_daemon/selection/clipboard_monitor.hpp"
#include "mirrel_daemon/socket/server.hpp"
#include "mirrel_daemon/wayland/bridge_copies.hpp"
#include "mirrel_daemon/wayland/wayland_clipboard.hpp"

namespace mirrel::daemon {

class DaemonCore final : public DaemonControl, public RemovalPurge {
 public:
  /// The daemon's start-up, as `Daemon::create` describes it.
  static std::expected<std::unique_ptr<DaemonCore>, Error> create(DaemonSetup setup, config::Config config);
  DaemonCore(const DaemonCore&) = delete;
  DaemonCore& operator=(const DaemonCore&) = delete;

  std::expected<void, Error> run();
  /// Drops unpinned entries older than `max_age_days` (0: none) now and once a day after.
  std::expected<void, Error> keep_for_days(std::uint64_t max_age_days);

 private:
  DaemonCore(DaemonSetup setup, config::Config config, DaemonLimits limits, ContentFilter filter, SignalFd signals);
  // The parts are made once the core has its address, each told which unit it reports to: they
  // are wired here and nowhere else.
  std::expected<void, Error> make_parts();

  // What requests ask of the daemon as a whole (daemon_control.cpp).
  nlohmann::json status() override;
  std::expected<void, Error> reload() override;
  void stop() override;
  // Sends `fields` and the kind's `event` member to the subscribers that want the kind.
  void publish(ipc::EventKind kind, nlohmann::json fields);

  // The Wayland compositor's clipboard beside the X one (wayland_side.cpp).
  void connect_wayland();
  void on_wayland_ready(std::span<const pollfd> fds);
  bool record_wayland_copy(Selection selection, const Content& content);

  // The loop (daemon.cpp).
  void on_signal(int signo);
  // Drops the entries older than max_age_days_, telling the subscribers, in short rounds.
  std::expected<void, Error> drop_old_entries();
  // One slice of the pending purge (see Store::purge_slice), the next one due at once, or a
  // moment later after a failure (logged); then answers the removals whose purge is over.
  void purge_removed();
  // Calls the waiting removals' `done` whose purge is finished or whose time to wait is up.
  void answer_purge_waiters(bool all);
  // A removal's reply waits for the purge (daemon.cpp).
  void when_purged(std::function<void()> done) override;

  // First, so it goes last: the store and the server are gone before the signals' descriptor.
  SignalFd signals_;
  DaemonSetup setup_;
  config::Config config_;
  DaemonLimits limits_;  // from `config_`, replaced whole with it on reload
  // The parts below as the units that use them see them: replies and events go to the server,
  // recorded entries to the store, the clipboard is the owner's and the monitor's.
  ServerReplies replies_{server_};
  StoreHistory history_{store_, replies_, pictures_};
  DaemonClipboard clipboard_{owner_, monitor_, wayland_, bridge_};
  // What the monitor sees and the programs handing their clipboard over go to the rules.
  RecordingRules rules_;
  BridgedMonitorListener monitor_listener_{rules_, wayland_, bridge_};
  // Made by `make_parts`, all of them before the loop runs.
  std::optional<Store> store_;
  std::optional<ClipboardMonitor> monitor_;
  std::optional<ClipboardOwner> owner_;
  std::optional<Server> server_;
  std::optional<WaylandClipboard> wayland_;    // none: no compositor, or one without data control
  std::unique_ptr<ThumbnailWorker> pictures_;  // none: no thread could be started for them
  BridgeCopies bridge_;
  // After the store, so its searches beside the loop are stopped and joined before the store closes.
  std::optional<Requests> requests_;
  bool stopping_ = false;
  std::uint64_t max_age_days_ = 0;  // history.max_age_days, read apart from config_
  std::chrono::steady_clock::time_point next_age_check_;
  // The same moment on CLOCK_BOOTTIME, which runs on through a suspend while the steady clock stops.
  std::chrono::nanoseconds next_age_check_boot_{};
  // When memory freed by the last burst of work is handed back to the system: a while after the
  // loop last had something to do, once.
  std::optional<std::chrono::steady_clock::time_point> trim_due_;
  // When the purge that drops by a limit leave is done: once for a run of them, soon after.
  std::optional<std::chrono::steady_clock::time_point> purge_due_;
  // The removals whose reply waits for the purge, each until its time to wait is up.
  struct PurgeWaiter {
    std::chrono::steady_clock::time_point answer_by;
    std::function<void()> done;
  };
  std::vector<PurgeWaiter> purge_waiters_;
};

}  // namespace mirrel::daemon
