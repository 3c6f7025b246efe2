// The daemon's parts seen through the ports of the units that use them: the socket server as
// the place replies and events go, the selection owner and monitor as the clipboard requests use.
#pragma once

#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "mirrel_daemon/requests/requests.hpp"
#include "mirrel_daemon/selection/clipboard_monitor.hpp"
#include "mirrel_daemon/socket/server.hpp"

namespace mirrel::daemon {

/// Replies and events through the socket server.
class ServerReplies final : public ReplySink, public EventPublisher {
 public:
  explicit ServerReplies(Server& server) : server_(server) {}

  void reply(ClientId client, const ipc::protocol::Response& response) override;
  void reply_text(ClientId client, std::string response_text) override;
  void reply_and_subscribe(ClientId client, const ipc::protocol::Response& response,
                           std::vector<std::string> kinds) override;
  void publish(ipc::EventKind kind, nlohmann::json fields) override;

 private:
  Server& server_;
};

/// CLIPBOARD as requests use it: taken and cleared by the daemon's owner, read by its monitor.
class DaemonClipboard final : public RequestClipboard {
 public:
  DaemonClipboard(ClipboardOwner& owner, ClipboardMonitor& monitor) : owner_(owner), monitor_(monitor) {}

  void take(std::shared_ptr<const Content> content, std::function<void(std::expected<void, Error>)> done) override;
  std::expected<void, Error> clear() override;
  std::uint64_t paste(std::function<void(std::expected<std::string, Error>)> done) override;
  void cancel_paste(std::uint64_t paste) override;

 private:
  ClipboardOwner& owner_;
  ClipboardMonitor& monitor_;
};

}  // namespace mirrel::daemon
