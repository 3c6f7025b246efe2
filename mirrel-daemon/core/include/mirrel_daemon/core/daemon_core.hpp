// The daemon's state and the handlers its loop calls: requests, captures, ownership changes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "mirrel/config/types.hpp"
#include "mirrel/error.hpp"
#include "mirrel/ipc/event_kind.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/selection/clipboard_monitor.hpp"
#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "mirrel_daemon/recording/content_filter.hpp"
#include "mirrel_daemon/recording/recording_rules.hpp"
#include "mirrel_daemon/core/daemon_setup.hpp"
#include "mirrel_daemon/core/daemon_limits.hpp"
#include "mirrel_daemon/socket/server.hpp"
#include "mirrel_daemon/history/search_reader.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/core/signal_fd.hpp"

namespace mirrel::daemon {

class DaemonCore {
 public:
  /// The daemon's start-up, as `Daemon::create` describes it.
  static std::expected<std::unique_ptr<DaemonCore>, Error> create(DaemonSetup setup, config::Config config);
  DaemonCore(const DaemonCore&) = delete;
  DaemonCore& operator=(const DaemonCore&) = delete;

  std::expected<void, Error> run();
  /// Drops unpinned entries older than `max_age_days` (0: none) now and once a day after.
  std::expected<void, Error> keep_for_days(std::uint64_t max_age_days);
  /// Answers `search` through `reader`, beside the loop, instead of on it.
  void search_beside(std::unique_ptr<SearchReader> reader) { searches_ = std::move(reader); }

 private:
  DaemonCore(DaemonSetup setup, config::Config config, DaemonLimits limits, ContentFilter filter, SignalFd signals);
  // The parts are made once the core has its address, each with its hooks into it: they are
  // wired here and nowhere else.
  std::expected<void, Error> make_parts();

  // Requests (requests.cpp).
  void on_request(ClientId client, std::expected<ipc::protocol::Command, ipc::protocol::ReadError> command);
  void select(ClientId client, std::uint64_t id);
  void copy(ClientId client, Content content);
  void paste(ClientId client);
  void status(ClientId client);
  void reload(ClientId client);
  void search(ClientId client, const ipc::protocol::Search& request);
  // Replies to the searches the reader finished; at the stop, to those it left, too.
  void answer_searches();
  void stop_searches();
  std::expected<void, Error> reload_config();
  // Sends `fields` and the kind's `event` member to the subscribers that want the kind.
  void publish(ipc::EventKind kind, nlohmann::json fields);
  void reply_error(ClientId client, std::string text);
  void reply_data(ClientId client, nlohmann::json data);
  // A client that left wants no answer, so its paste is dropped.
  void on_client_closed(ClientId client);

  // What the recording rules act through: the store, the subscribers, the owner, the monitor.
  RecordingHooks recording_hooks();

  // The loop (daemon.cpp).
  void on_signal(int signo);
  void request_stop();
  // Drops the entries older than max_age_days_, telling the subscribers, in short rounds.
  std::expected<void, Error> drop_old_entries();

  // First, so it goes last: the store and the server are gone before the signals' descriptor.
  SignalFd signals_;
  DaemonSetup setup_;
  config::Config config_;
  DaemonLimits limits_;  // from `config_`, replaced whole with it on reload
  RecordingRules rules_;
  // Made by `make_parts`, all of them before the loop runs.
  std::optional<Store> store_;
  std::optional<ClipboardMonitor> monitor_;
  std::optional<ClipboardOwner> owner_;
  std::optional<Server> server_;
  // After the store, so it is stopped and joined before the store closes.
  std::unique_ptr<SearchReader> searches_;  // none: searched on the loop (an in-memory history)
  std::unordered_map<ClientId, std::uint64_t> pastes_;  // the paste each client waits for
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool stopping_ = false;
  std::uint64_t max_age_days_ = 0;  // history.max_age_days, read apart from config_
  std::chrono::steady_clock::time_point next_age_check_;
};

}  // namespace mirrel::daemon
