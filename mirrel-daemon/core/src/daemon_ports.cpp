// The daemon's parts behind the ports of the units that use them.
#include "mirrel_daemon/core/daemon_ports.hpp"

#include <utility>

namespace mirrel::daemon {

void ServerReplies::reply(ClientId client, const ipc::protocol::Response& response) { server_.reply(client, response); }

void ServerReplies::reply_text(ClientId client, std::string response_text) {
  server_.reply_text(client, std::move(response_text));
}

void ServerReplies::reply_and_subscribe(ClientId client, const ipc::protocol::Response& response,
                                        std::vector<std::string> kinds) {
  server_.reply_and_subscribe(client, response, std::move(kinds));
}

void ServerReplies::publish(ipc::EventKind kind, nlohmann::json fields) {
  const std::string_view name = ipc::event_name(kind);
  fields["event"] = name;
  server_.publish(name, fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void DaemonClipboard::take(std::shared_ptr<const Content> content, std::function<void(std::expected<void, Error>)> done) {
  owner_.take(Selection::Clipboard, std::move(content), std::move(done));
}

std::expected<void, Error> DaemonClipboard::clear() { return owner_.clear(Selection::Clipboard); }

std::uint64_t DaemonClipboard::paste(std::function<void(std::expected<std::string, Error>)> done) {
  return monitor_.paste(std::move(done));
}

void DaemonClipboard::cancel_paste(std::uint64_t paste) { monitor_.cancel_paste(paste); }

}  // namespace mirrel::daemon
