// The daemon's parts behind the ports of the units that use them: the socket server as where
// replies and events go, the store as where recorded entries are kept, the selection owner and
// monitor (and the Wayland compositor's clipboard, when there is one) as the clipboard that requests
// and the recording rules use. Each is made before the
// parts (the rules need them at once) and used only once the parts exist.
#pragma once

#include <memory>
#include <optional>

#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "mirrel_daemon/pictures/thumbnail_worker.hpp"
#include "mirrel_daemon/recording/recording_rules.hpp"
#include "mirrel_daemon/requests/requests.hpp"
#include "mirrel_daemon/selection/clipboard_monitor.hpp"
#include "mirrel_daemon/socket/server.hpp"
#include "mirrel_daemon/wayland/bridge_copies.hpp"
#include "mirrel_daemon/wayland/wayland_clipboard.hpp"

namespace mirrel::daemon {

/// Replies and events through the socket server.
class ServerReplies final : public ReplySink, public EventPublisher {
 public:
  explicit ServerReplies(std::optional<Server>& server) : server_(server) {}

  void reply(ClientId client, const ipc::protocol::Response& response) override;
  void reply_text(ClientId client, std::string response_text) override;
  void reply_and_subscribe(ClientId client, const ipc::protocol::Response& response,
                           std::vector<std::string> kinds) override;
  void publish(ipc::EventKind kind, nlohmann::json fields) override;

 private:
  std::optional<Server>& server_;
};

/// Recorded entries into the store, announced to the subscribers; a new image's small picture is
/// made beside the loop and kept with it once made.
class StoreHistory final : public RecordedHistory {
 public:
  StoreHistory(std::optional<Store>& store, EventPublisher& events, std::unique_ptr<ThumbnailWorker>& pictures)
      : store_(store), events_(events), pictures_(pictures) {}

  std::expected<Store::Added, Error> add(const Content& content, std::optional<std::string> source, bool deduplicate,
                                         std::uint64_t max_entries) override;
  std::expected<std::optional<Content>, Error> content(std::uint64_t id) override;
  void added(const Store::Added& added) override;

  /// Readable while pictures made wait to be kept; -1 without a picture thread.
  int pictures_fd() const { return pictures_ ? pictures_->fd() : -1; }
  /// Keeps the pictures made with their entries; an image that gave none is logged at DEBUG.
  void keep_pictures();

 private:
  std::optional<Store>& store_;
  EventPublisher& events_;
  std::unique_ptr<ThumbnailWorker>& pictures_;  // null: no pictures are made
};

/// CLIPBOARD as requests and the recording rules use it: taken, cleared and handed over by the
/// daemon's owner, read by its monitor. What requests put there or clear goes to the Wayland
/// clipboard as well, when the daemon has one.
class DaemonClipboard final : public RequestClipboard, public KeptClipboard {
 public:
  DaemonClipboard(std::optional<ClipboardOwner>& owner, std::optional<ClipboardMonitor>& monitor,
                  std::optional<WaylandClipboard>& wayland, BridgeCopies& bridge)
      : owner_(owner), monitor_(monitor), wayland_(wayland), bridge_(bridge) {}

  // For requests.
  void take(std::shared_ptr<const Content> content, std::function<void(std::expected<void, Error>)> done) override;
  std::expected<void, Error> clear() override;
  void forget_recorded() override;
  std::uint64_t paste(std::function<void(std::expected<std::string, Error>)> done) override;
  void cancel_paste(std::uint64_t paste) override;

  // For the recording rules.
  void take(Content content, std::function<void(std::expected<void, Error>)> done) override;
  std::expected<void, Error> take_at(Content content, xcb_timestamp_t time) override;
  bool owns_clipboard() const override;
  bool is_own_window(xcb_window_t window) const override;
  void answer_hand_over(const HandOver& request, bool kept) override;
  void save_clipboard(xcb_timestamp_t time, std::vector<xcb_atom_t> targets, std::chrono::milliseconds limit,
                      std::function<void(std::expected<Capture, Error>)> done) override;

 private:
  std::optional<ClipboardOwner>& owner_;
  std::optional<ClipboardMonitor>& monitor_;
  std::optional<WaylandClipboard>& wayland_;  // none: no compositor, or one without data control
  BridgeCopies& bridge_;
};

/// What the X monitor sees goes to the recording rules, but for the compositor bridge's copy of
/// what was just recorded from a Wayland program: one copy, one entry.
class BridgedMonitorListener final : public MonitorListener {
 public:
  BridgedMonitorListener(RecordingRules& rules, std::optional<WaylandClipboard>& wayland, BridgeCopies& bridge)
      : rules_(rules), wayland_(wayland), bridge_(bridge) {}

  bool is_own_window(xcb_window_t window) const override { return rules_.is_own_window(window); }
  bool ignores_owner(const std::optional<WindowClass>& owner_class) const override {
    return rules_.ignores_owner(owner_class);
  }
  void on_capture(Capture capture) override;
  void on_owner_changed(Selection selection, xcb_window_t owner) override { rules_.on_owner_changed(selection, owner); }
  void on_owner_gone(Selection selection, xcb_window_t old_owner, xcb_timestamp_t time, bool closed_mid_read) override {
    rules_.on_owner_gone(selection, old_owner, time, closed_mid_read);
  }

 private:
  RecordingRules& rules_;
  std::optional<WaylandClipboard>& wayland_;
  BridgeCopies& bridge_;
};

}  // namespace mirrel::daemon
