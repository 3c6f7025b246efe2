// What is kept of each selection change and each copy, and what comes back on the clipboard when
// the program holding it goes: the filters, the owner-class hook, deduplication, the keep-alive
// and programs handing their clipboard over at exit, in one place.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/config/types.hpp"
#include "mirrel/error.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "mirrel_daemon/recording/content_filter.hpp"
#include "mirrel_daemon/selection/clipboard_monitor.hpp"

namespace mirrel::daemon {

/// What the rules act through, handed over at creation: the daemon's store, subscribers, clipboard
/// owner and monitor, or fakes. Every hook must be set.
struct RecordingHooks {
  /// `Store::add`: the entry, or an equal one moved to the top with `deduplicate`.
  std::function<std::expected<Store::Added, Error>(const Content&, std::optional<std::string> source,
                                                   bool deduplicate, std::uint64_t max_entries)>
      add;
  /// `Store::content`: the bytes of entry `id`, nothing for an unknown one.
  std::function<std::expected<std::optional<Content>, Error>(std::uint64_t id)> content;
  /// Tells the subscribers of an entry added and of the ones it pushed out.
  std::function<void(const Store::Added&)> added;
  /// `ClipboardOwner::take` of CLIPBOARD: at a time learnt from the server, `done` later.
  std::function<void(Content, std::function<void(std::expected<void, Error>)> done)> take;
  /// `ClipboardOwner::take_at` of CLIPBOARD at `time`.
  std::function<std::expected<void, Error>(Content, xcb_timestamp_t time)> take_at;
  /// `ClipboardOwner::owns` of CLIPBOARD.
  std::function<bool()> owns_clipboard;
  /// `ClipboardOwner::answer_hand_over`.
  std::function<void(const HandOver&, bool kept)> answer_hand_over;
  /// `ClipboardMonitor::save_clipboard`.
  std::function<void(xcb_timestamp_t time, std::vector<xcb_atom_t> targets, std::chrono::milliseconds limit,
                     std::function<void(std::expected<Capture, Error>)> done)>
      save_clipboard;
};

/// The configuration's say in what the store is given.
struct RecordingOptions {
  bool deduplicate = true;        // behavior.deduplicate
  std::uint64_t max_entries = 0;  // history.max_entries (0: no limit)
};

RecordingOptions recording_options(const config::Config& config);

/// The recording rules of the running daemon. Not movable: the conversions it starts call back into it.
class RecordingRules {
 public:
  RecordingRules(ContentFilter filter, RecordingOptions options, RecordingHooks hooks);
  RecordingRules(const RecordingRules&) = delete;
  RecordingRules& operator=(const RecordingRules&) = delete;

  /// After a reload: the new filter and options, for what is recorded from now on.
  void reconfigure(ContentFilter filter, RecordingOptions options);

  /// The monitor's question: true when the owner's class is ignored (its data is not even read).
  bool ignores_owner(const std::optional<WindowClass>& owner_class) const;
  /// A selection change read: recorded unless a filter rejects it; the newest CLIPBOARD one becomes
  /// what is kept alive when its owner goes.
  void on_capture(Capture capture);
  /// Every owner change of a watched selection, as the monitor sees it.
  void on_owner_changed(Selection selection, xcb_window_t owner);
  /// The owner of a watched selection went (see `ClipboardMonitor::on_owner_gone`): its newest
  /// recorded CLIPBOARD content is taken by the daemon, when that is what the clipboard held.
  void on_owner_gone(Selection selection, xcb_window_t old_owner, xcb_timestamp_t time, bool closed_mid_read);
  /// A program handing its clipboard over at its exit: converted, recorded and taken before it is
  /// answered; refused when it cannot be kept or more than a few wait at once.
  void on_hand_over(HandOver request);

  /// Why `content` is not recorded (`ContentFilter::reject`), for the daemon's own copies.
  std::optional<std::string_view> reject(const Content& content) const;
  /// Stores `content` and tells the subscribers; the filters are the caller's.
  std::expected<std::uint64_t, Error> record(const Content& content, std::optional<std::string> source);
  /// The clipboard no longer holds a capture of another program (the daemon took or cleared it,
  /// the history was cleared): nothing is to come back when that program goes.
  void forget_clipboard();
  /// Entry `id` was deleted: it must not come back on the clipboard.
  void entry_deleted(std::uint64_t id);

 private:
  // What the newest capture of CLIPBOARD was, so a vanished owner's content can be kept alive.
  struct LastCapture {
    xcb_window_t owner = 0;
    std::uint64_t entry_id = 0;
    // The owner took the selection again since, and what it holds now is not known yet.
    bool replaced = false;
  };

  std::optional<std::uint64_t> accept(const Capture& capture);
  void keep_handed_over(const HandOver& request, std::expected<Capture, Error> capture);

  ContentFilter filter_;
  RecordingOptions options_;
  RecordingHooks hooks_;
  std::optional<LastCapture> last_clipboard_;
  std::size_t hand_overs_ = 0;  // answers owed to programs waiting at their exit
};

}  // namespace mirrel::daemon
