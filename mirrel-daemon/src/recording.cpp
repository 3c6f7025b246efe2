// What happens to a captured selection: the filters, the store, the subscribers; and keeping the
// clipboard alive when the program that held it goes away.
#include "daemon_core.hpp"
#include "daemon_log.hpp"

namespace mirrel::daemon {
namespace proto = ipc::protocol;

namespace {

constexpr std::string_view log_target = "mirrel::daemon::recording";

}  // namespace

std::optional<std::uint64_t> DaemonCore::record(const Content& content, std::optional<std::string> source) {
  auto added = store_.add(content, std::move(source), config_.behavior.deduplicate, config_.history.max_entries);
  if (!added) {
    log_error(log_target, fmt::format("could not record an entry: {}", added.error().message()));
    return std::nullopt;
  }
  publish("added", {{"event", "added"}, {"entry", proto::entry_to_json(added->entry)}});
  for (std::uint64_t dropped : added->dropped) publish("deleted", {{"event", "deleted"}, {"id", dropped}});
  return added->entry.id;
}

void DaemonCore::on_capture(Capture capture) {
  // Whatever the new content, what the clipboard held before is no longer the owner's to keep.
  if (capture.selection == Selection::Clipboard) last_clipboard_.reset();
  // Content is never logged: only its kind, size and where it came from.
  if (capture.content.kind == ContentKind::Text) {
    if (auto reason = filter_.reject_text(capture.content.bytes)) {
      log_debug(log_target, fmt::format("{} not recorded: {}", selection_name(capture.selection), *reason));
      return;
    }
  } else if (capture.content.bytes.size() > config_.behavior.max_image_size || capture.content.bytes.empty()) {
    log_debug(log_target, fmt::format("{} image not recorded: size", selection_name(capture.selection)));
    return;
  }
  std::optional<std::string> source;
  if (capture.owner_class && !capture.owner_class->class_name.empty()) source = capture.owner_class->class_name;
  log_debug(log_target, fmt::format("{} changed: {} bytes of {}", selection_name(capture.selection),
                                    capture.content.bytes.size(), content_type_name(capture.content.kind)));
  const auto id = record(capture.content, std::move(source));
  if (capture.selection == Selection::Clipboard && id) last_clipboard_ = LastCapture{capture.owner, *id};
}

void DaemonCore::on_owner_gone(Selection selection, xcb_window_t old_owner) {
  // Only a CLIPBOARD whose newest entry came from the owner that vanished is kept alive; an owner
  // that cleared the selection itself (a password manager's timeout) never gets here.
  if (selection != Selection::Clipboard || !last_clipboard_ || last_clipboard_->owner != old_owner) return;
  const std::uint64_t id = last_clipboard_->entry_id;
  last_clipboard_.reset();
  auto content = store_.content(id);
  if (!content || !*content) return;
  owner_.take(Selection::Clipboard, std::move(**content), [id](std::expected<void, Error> taken) {
    if (!taken) {
      log_warn(log_target, fmt::format("could not keep the clipboard of a closed program: {}", taken.error().message()));
      return;
    }
    log_debug(log_target, fmt::format("kept entry {} on the clipboard after its owner left", id));
  });
}

}  // namespace mirrel::daemon
