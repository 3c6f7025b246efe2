// The daemon's parts behind the ports of the units that use them.
#include "mirrel_daemon/core/daemon_ports.hpp"

#include <utility>

#include "base/log.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view kPicturesTarget = "mirrel::daemon::pictures";

}  // namespace

void ServerReplies::reply(ClientId client, const ipc::protocol::Response& response) {
  server_->reply(client, response);
}

void ServerReplies::reply_text(ClientId client, std::string response_text) {
  server_->reply_text(client, std::move(response_text));
}

void ServerReplies::reply_and_subscribe(ClientId client, const ipc::protocol::Response& response,
                                        std::vector<std::string> kinds) {
  server_->reply_and_subscribe(client, response, std::move(kinds));
}

void ServerReplies::publish(ipc::EventKind kind, nlohmann::json fields) {
  const std::string_view name = ipc::event_name(kind);
  fields["event"] = name;
  server_->publish(name, fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::expected<Store::Added, Error> StoreHistory::add(const Content& content, std::optional<std::string> source,
                                                     bool deduplicate, std::uint64_t max_entries) {
  auto added = store_->add(content, std::move(source), deduplicate, max_entries);
  // An image moved to the top keeps the picture it has.
  if (!added || !added->is_new || content.kind != ContentKind::Image || !pictures_) return added;
  const std::uint64_t id = added->entry.id;
  if (!makes_pictures_of(content.mime_type)) {
    base::log::debug(kPicturesTarget, "entry {} gets no picture: {}", id,
                     thumbnail_error_text(ThumbnailError::UnsupportedType));
  } else if (!pictures_->submit(id, content.mime_type, content.bytes)) {
    base::log::debug(kPicturesTarget, "entry {} gets no picture: {} images wait for theirs already", id,
                     kMostPendingThumbnails);
  }
  return added;
}

void StoreHistory::keep_pictures() {
  if (!pictures_) return;
  for (auto& made : pictures_->take()) {
    if (!made.png) {
      // The decoder's message names what it met, never the image's content.
      base::log::debug(kPicturesTarget, "entry {} gets no picture: {}{}{}", made.id,
                       thumbnail_error_text(made.png.error()), made.detail.empty() ? "" : ": ", made.detail);
      continue;
    }
    // An entry removed while its picture was made keeps nothing.
    if (auto kept = store_->set_thumbnail(made.id, *made.png); !kept) {
      base::log::warn(kPicturesTarget, "the picture of entry {} is not kept: {}", made.id, kept.error().message());
    }
  }
}

std::expected<std::optional<Content>, Error> StoreHistory::content(std::uint64_t id) { return store_->content(id); }

void StoreHistory::added(const Store::Added& added) {
  events_.publish(ipc::EventKind::Added, {{"entry", ipc::protocol::entry_to_json(added.entry)}});
  for (std::uint64_t dropped : added.dropped) events_.publish(ipc::EventKind::Deleted, {{"id", dropped}});
}

void DaemonClipboard::take(std::shared_ptr<const Content> content,
                           std::function<void(std::expected<void, Error>)> done) {
  auto shared = content;
  owner_->take(Selection::Clipboard, std::move(content),
               [this, shared = std::move(shared), done = std::move(done)](std::expected<void, Error> taken) {
                 // Once X has it, Wayland programs get it too; the bridge's echo of it on
                 // either side is not recorded.
                 if (taken && wayland_) {
                   bridge_.put_back(Selection::Clipboard, *shared);
                   wayland_->take(Selection::Clipboard, shared);
                 }
                 done(std::move(taken));
               });
}

std::expected<void, Error> DaemonClipboard::clear() {
  if (wayland_) wayland_->clear(Selection::Clipboard);
  return owner_->clear(Selection::Clipboard);
}

void DaemonClipboard::forget_recorded() {
  if (wayland_) wayland_->forget();
}

std::uint64_t DaemonClipboard::paste(std::function<void(std::expected<std::string, Error>)> done) {
  return monitor_->paste(std::move(done));
}

void DaemonClipboard::cancel_paste(std::uint64_t paste) { monitor_->cancel_paste(paste); }

void DaemonClipboard::take(Content content, std::function<void(std::expected<void, Error>)> done) {
  owner_->take(Selection::Clipboard, std::move(content), std::move(done));
}

std::expected<void, Error> DaemonClipboard::take_at(Content content, xcb_timestamp_t time) {
  return owner_->take_at(Selection::Clipboard, std::move(content), time);
}

bool DaemonClipboard::owns_clipboard() const { return owner_->owns(Selection::Clipboard); }

// The monitor asks from its creation on, before the owner (and its window) exists.
bool DaemonClipboard::is_own_window(xcb_window_t window) const { return owner_ && window == owner_->window(); }

void DaemonClipboard::answer_hand_over(const HandOver& request, bool kept) { owner_->answer_hand_over(request, kept); }

void DaemonClipboard::save_clipboard(xcb_timestamp_t time, std::vector<xcb_atom_t> targets,
                                     std::chrono::milliseconds limit,
                                     std::function<void(std::expected<Capture, Error>)> done) {
  monitor_->save_clipboard(time, std::move(targets), limit, std::move(done));
}

void BridgedMonitorListener::on_capture(Capture capture) {
  if (wayland_ && bridge_.is_echo(CopySide::X, capture.selection, capture.content)) return;
  rules_.on_capture(std::move(capture));
}

}  // namespace mirrel::daemon
