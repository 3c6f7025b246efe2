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
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/selection/clipboard_monitor.hpp"
#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "mirrel_daemon/recording/content_filter.hpp"
#include "mirrel_daemon/core/daemon_setup.hpp"
#include "mirrel_daemon/core/daemon_limits.hpp"
#include "mirrel_daemon/socket/server.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/core/signal_fd.hpp"

namespace mirrel::daemon {

/// What the newest capture of a selection was, so a vanished owner's text can be kept alive.
struct LastCapture {
  xcb_window_t owner = 0;
  std::uint64_t entry_id = 0;
  /// The owner took the selection again since, and what it holds now is not known yet.
  bool replaced = false;
};

class DaemonCore {
 public:
  /// The daemon's start-up, as `Daemon::create` describes it.
  static std::expected<std::unique_ptr<DaemonCore>, Error> create(DaemonSetup setup, config::Config config);
  DaemonCore(const DaemonCore&) = delete;
  DaemonCore& operator=(const DaemonCore&) = delete;

  std::expected<void, Error> run();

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
  std::expected<void, Error> reload_config();
  void publish(std::string_view kind, const nlohmann::json& event);
  void reply_error(ClientId client, std::string text);
  void reply_data(ClientId client, nlohmann::json data);
  // A client that left wants no answer, so its paste is dropped.
  void on_client_closed(ClientId client);

  // Recording (recording.cpp).
  void on_capture(Capture capture);
  void on_owner_changed(Selection selection, xcb_window_t owner);
  void on_owner_gone(Selection selection, xcb_window_t old_owner, xcb_timestamp_t time, bool closed_mid_read);
  std::optional<std::uint64_t> accept(const Capture& capture);
  // Stores `content` and tells the subscribers; the filters are the caller's (accept, copy).
  std::expected<std::uint64_t, Error> record(const Content& content, std::optional<std::string> source);

  // Programs handing their clipboard over at exit (hand_over.cpp).
  void on_hand_over(HandOver request);
  void keep_handed_over(const HandOver& request, std::expected<Capture, Error> capture);

  // The loop (daemon.cpp).
  void on_signal(int signo);
  void request_stop();

  // First, so it goes last: the store and the server are gone before the signals' descriptor.
  SignalFd signals_;
  DaemonSetup setup_;
  config::Config config_;
  DaemonLimits limits_;  // from `config_`, replaced whole with it on reload
  ContentFilter filter_;
  // Made by `make_parts`, all of them before the loop runs.
  std::optional<Store> store_;
  std::optional<ClipboardMonitor> monitor_;
  std::optional<ClipboardOwner> owner_;
  std::optional<Server> server_;
  std::optional<LastCapture> last_clipboard_;
  std::unordered_map<ClientId, std::uint64_t> pastes_;  // the paste each client waits for
  std::size_t hand_overs_ = 0;  // answers owed to programs waiting at their exit
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool stopping_ = false;
};

}  // namespace mirrel::daemon
