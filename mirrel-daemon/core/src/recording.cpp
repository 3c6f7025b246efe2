// What happens to a captured selection: the filters, the store, the subscribers; and keeping the
// clipboard alive when the program that held it goes away.
#include "mirrel_daemon/core/daemon_core.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"

namespace mirrel::daemon {
namespace proto = ipc::protocol;

namespace {

constexpr std::string_view log_target = "mirrel::daemon::recording";

}  // namespace

std::expected<std::uint64_t, Error> DaemonCore::record(const Content& content, std::optional<std::string> source) {
  auto added = store_->add(content, std::move(source), config_.behavior.deduplicate, config_.history.max_entries);
  if (!added) return std::unexpected(added.error());
  publish("added", {{"event", "added"}, {"entry", proto::entry_to_json(added->entry)}});
  for (std::uint64_t dropped : added->dropped) publish("deleted", {{"event", "deleted"}, {"id", dropped}});
  return added->entry.id;
}

std::optional<std::uint64_t> DaemonCore::accept(const Capture& capture) {
  // Content is never logged: only its kind, size and where it came from.
  if (auto reason = filter_.reject(capture.content)) {
    log_debug(log_target, fmt::format("{} {} not recorded: {}", selection_name(capture.selection),
                                      content_type_name(capture.content.kind), *reason));
    return std::nullopt;
  }
  std::optional<std::string> source;
  if (capture.owner_class && !capture.owner_class->class_name.empty()) source = capture.owner_class->class_name;
  log_debug(log_target, fmt::format("{} changed: {} bytes of {}", selection_name(capture.selection),
                                    capture.content.bytes.size(), content_type_name(capture.content.kind)));
  auto id = record(capture.content, std::move(source));
  if (!id) {
    log_error(log_target, fmt::format("could not record an entry: {}", id.error().message()));
    return std::nullopt;
  }
  return *id;
}

void DaemonCore::on_capture(Capture capture) {
  const auto id = accept(capture);
  // Only the content the clipboard still holds may be kept when its owner goes; an older capture
  // delivered late is history, nothing more. Newest content that was not recorded (an empty or
  // filtered text) is what the clipboard holds: nothing older may come back in its place.
  if (capture.selection != Selection::Clipboard || !capture.newest) return;
  if (id) {
    last_clipboard_ = LastCapture{capture.owner, *id};
  } else {
    last_clipboard_.reset();
  }
}

void DaemonCore::on_owner_changed(Selection selection, xcb_window_t owner) {
  if (selection != Selection::Clipboard || !last_clipboard_) return;
  // Whatever another owner holds (a secret, an ignored program's data, nothing at all) is not
  // what was recorded last: that must never come back when this owner goes. The same owner
  // copying again keeps its entry in reserve until its new content is known.
  if (last_clipboard_->owner == owner) {
    last_clipboard_->replaced = true;
  } else {
    last_clipboard_.reset();
  }
}

void DaemonCore::on_owner_gone(Selection selection, xcb_window_t old_owner, xcb_timestamp_t time,
                               bool closed_mid_read) {
  // Only a CLIPBOARD whose newest content was recorded from the owner that vanished is kept
  // alive; or its newest recorded one, when the program quit while its later copy was still
  // being read (copy and exit within milliseconds): the clipboard then keeps what it last had.
  if (selection != Selection::Clipboard || !last_clipboard_ || last_clipboard_->owner != old_owner) return;
  const bool known = !last_clipboard_->replaced || closed_mid_read;
  const std::uint64_t id = last_clipboard_->entry_id;
  last_clipboard_.reset();
  if (!known) return;
  auto content = store_->content(id);
  if (!content || !*content) return;
  if (time == XCB_CURRENT_TIME) {
    // Polling knows no time of the loss: the owner learns one from the server first.
    owner_->take(Selection::Clipboard, std::move(**content), [id](std::expected<void, Error> taken) {
      if (!taken) {
        log_warn(log_target,
                 fmt::format("could not keep the clipboard of a closed program: {}", taken.error().message()));
        return;
      }
      log_debug(log_target, fmt::format("kept entry {} on the clipboard after its owner left", id));
    });
    return;
  }
  // The time the owner left is a real server time no older than the selection's last change, so
  // the take needs no clock event; and a program that copied since then holds a later time, which
  // makes the server ignore this take rather than steal the clipboard from it.
  if (auto taken = owner_->take_at(Selection::Clipboard, std::move(**content), time); !taken) {
    log_debug(log_target, fmt::format("did not keep the clipboard of a closed program: {}", taken.error().message()));
    return;
  }
  log_debug(log_target, fmt::format("kept entry {} on the clipboard after its owner left", id));
}

}  // namespace mirrel::daemon
