// What happens to a captured selection: the filters, the store, the subscribers; keeping the
// clipboard alive when the program that held it goes away; and programs handing their clipboard
// over as they exit (SAVE_TARGETS of CLIPBOARD_MANAGER): the content is converted from them,
// recorded and owned by the daemon before they are answered.
#include "mirrel_daemon/recording/recording_rules.hpp"

#include <fmt/format.h>

#include "mirrel_daemon/log/daemon_log.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon::recording";
constexpr std::string_view hand_over_target = "mirrel::daemon::hand_over";

// Programs wait a few seconds for the answer before exiting anyway; the conversion is given up
// before that, so they are always answered.
constexpr std::chrono::milliseconds hand_over_limit{3000};
// Each hand-over is a program blocked in its exit; more at once than this is an attack.
constexpr std::size_t max_hand_overs = 8;

}  // namespace

RecordingOptions recording_options(const config::Config& config) {
  return RecordingOptions{config.behavior.deduplicate, config.history.max_entries};
}

RecordingRules::RecordingRules(ContentFilter filter, RecordingOptions options, RecordedHistory& history,
                               KeptClipboard& clipboard)
    : filter_(std::move(filter)), options_(options), history_(history), clipboard_(clipboard) {}

bool RecordingRules::is_own_window(xcb_window_t window) const { return clipboard_.is_own_window(window); }

void RecordingRules::reconfigure(ContentFilter filter, RecordingOptions options) {
  filter_ = std::move(filter);
  options_ = options;
}

bool RecordingRules::ignores_owner(const std::optional<WindowClass>& owner_class) const {
  return owner_class && filter_.ignores(*owner_class);
}

std::optional<std::string_view> RecordingRules::reject(const Content& content) const { return filter_.reject(content); }

std::expected<std::uint64_t, Error> RecordingRules::record(const Content& content, std::optional<std::string> source) {
  auto added = history_.add(content, std::move(source), options_.deduplicate, options_.max_entries);
  if (!added) return std::unexpected(added.error());
  history_.added(*added);
  return added->entry.id;
}

std::optional<std::uint64_t> RecordingRules::accept(const Capture& capture) {
  // Content is never logged: only its kind, size and where it came from.
  if (auto reason = filter_.reject(capture.content)) {
    base::log::debug(log_target, "{} {} not recorded: {}", selection_name(capture.selection),
                     content_type_name(capture.content.kind), *reason);
    return std::nullopt;
  }
  std::optional<std::string> source;
  if (capture.owner_class && !capture.owner_class->class_name.empty()) source = capture.owner_class->class_name;
  base::log::debug(log_target, "{} changed: {} bytes of {}", selection_name(capture.selection),
                   capture.content.bytes.size(), content_type_name(capture.content.kind));
  auto id = record(capture.content, std::move(source));
  if (!id) {
    base::log::error(log_target, "could not record an entry: {}", id.error().message());
    return std::nullopt;
  }
  return *id;
}

void RecordingRules::on_capture(Capture capture) {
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

void RecordingRules::on_owner_changed(Selection selection, xcb_window_t owner) {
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

void RecordingRules::on_owner_gone(Selection selection, xcb_window_t old_owner, xcb_timestamp_t time,
                                   bool closed_mid_read) {
  // Only a CLIPBOARD whose newest content was recorded from the owner that vanished is kept
  // alive; or its newest recorded one, when the program quit while its later copy was still
  // being read (copy and exit within milliseconds): the clipboard then keeps what it last had.
  if (selection != Selection::Clipboard || !last_clipboard_ || last_clipboard_->owner != old_owner) return;
  const bool known = !last_clipboard_->replaced || closed_mid_read;
  const std::uint64_t id = last_clipboard_->entry_id;
  last_clipboard_.reset();
  if (!known) return;
  auto content = history_.content(id);
  if (!content || !*content) return;
  if (time == XCB_CURRENT_TIME) {
    // Polling knows no time of the loss: the owner learns one from the server first.
    clipboard_.take(std::move(**content), [id](std::expected<void, Error> taken) {
      if (!taken) {
        base::log::warn(log_target, "could not keep the clipboard of a closed program: {}", taken.error().message());
        return;
      }
      base::log::debug(log_target, "kept entry {} on the clipboard after its owner left", id);
    });
    return;
  }
  // The time the owner left is a real server time no older than the selection's last change, so
  // the take needs no clock event; and a program that copied since then holds a later time, which
  // makes the server ignore this take rather than steal the clipboard from it.
  if (auto taken = clipboard_.take_at(std::move(**content), time); !taken) {
    base::log::debug(log_target, "did not keep the clipboard of a closed program: {}", taken.error().message());
    return;
  }
  base::log::debug(log_target, "kept entry {} on the clipboard after its owner left", id);
}

void RecordingRules::forget_clipboard() { last_clipboard_.reset(); }

void RecordingRules::entry_deleted(std::uint64_t id) {
  if (last_clipboard_ && last_clipboard_->entry_id == id) last_clipboard_.reset();
}

void RecordingRules::on_hand_over(HandOver request) {
  if (clipboard_.owns_clipboard()) {
    // The clipboard is the daemon's already: it outlives the program as it is.
    clipboard_.answer_hand_over(request, true);
    return;
  }
  if (hand_overs_ >= max_hand_overs) {
    base::log::warn(hand_over_target, "too many programs handing their clipboard over at once; refused one");
    clipboard_.answer_hand_over(request, false);
    return;
  }
  ++hand_overs_;
  std::vector<xcb_atom_t> targets = request.targets;
  const xcb_timestamp_t time = request.time;
  clipboard_.save_clipboard(time, std::move(targets), hand_over_limit,
                            [this, request = std::move(request)](std::expected<Capture, Error> capture) {
                              keep_handed_over(request, std::move(capture));
                            });
}

void RecordingRules::keep_handed_over(const HandOver& request, std::expected<Capture, Error> capture) {
  const auto answer = [this, request](bool kept) {
    --hand_overs_;
    clipboard_.answer_hand_over(request, kept);
  };
  if (!capture) {
    base::log::debug(hand_over_target, "a closing program's clipboard not kept: {}", capture.error().message());
    return answer(false);
  }
  const auto id = accept(*capture);
  if (!id) return answer(false);
  // The program is answered only once the daemon serves the content: it may exit at once.
  clipboard_.take(std::move(capture->content), [answer, id = *id](std::expected<void, Error> taken) {
    if (!taken) {
      base::log::warn(hand_over_target, "could not keep a closing program's clipboard: {}", taken.error().message());
      return answer(false);
    }
    base::log::debug(hand_over_target, "kept entry {} handed over by a closing program", id);
    answer(true);
  });
}

}  // namespace mirrel::daemon
