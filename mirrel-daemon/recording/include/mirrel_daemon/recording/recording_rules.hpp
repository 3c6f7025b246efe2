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

/// Where the rules keep what they record: the daemon's history and its subscribers, or a fake.
class RecordedHistory {
 public:
  virtual ~RecordedHistory() = default;
  /// `Store::add`: the entry, or an equal one moved to the top with `deduplicate`.
  virtual std::expected<Store::Added, Error> add(const Content& content, std::optional<std::string> source,
                                                 bool deduplicate, std::uint64_t max_entries) = 0;
  /// `Store::content`: the bytes of entry `id`, nothing for an unknown one.
  virtual std::expected<std::optional<Content>, Error> content(std::uint64_t id) = 0;
  /// Tells the subscribers of an entry added and of the ones it pushed out.
  virtual void added(const Store::Added& added) = 0;
};

/// CLIPBOARD as the rules hold it: the daemon's selection owner and monitor, or a fake.
class KeptClipboard {
 public:
  virtual ~KeptClipboard() = default;
  /// `ClipboardOwner::take` of CLIPBOARD: at a time learnt from the server, `done` later.
  virtual void take(Content content, std::function<void(std::expected<void, Error>)> done) = 0;
  /// `ClipboardOwner::take_at` of CLIPBOARD at `time`.
  virtual std::expected<void, Error> take_at(Content content, xcb_timestamp_t time) = 0;
  /// `ClipboardOwner::owns` of CLIPBOARD.
  virtual bool owns_clipboard() const = 0;
  /// True for the window the daemon owns selections with.
  virtual bool is_own_window(xcb_window_t window) const = 0;
  /// `ClipboardOwner::answer_hand_over`.
  virtual void answer_hand_over(const HandOver& request, bool kept) = 0;
  /// `ClipboardMonitor::save_clipboard`.
  virtual void save_clipboard(xcb_timestamp_t time, std::vector<xcb_atom_t> targets, std::chrono::milliseconds limit,
                              std::function<void(std::expected<Capture, Error>)> done) = 0;
};

/// The configuration's say in what the store is given.
struct RecordingOptions {
  bool deduplicate = true;        // behavior.deduplicate
  std::uint64_t max_entries = 0;  // history.max_entries (0: no limit)
};

RecordingOptions recording_options(const config::Config& config);

/// The recording rules of the running daemon: what the monitor sees and the programs that hand
/// their clipboard over come here. Not movable: the conversions it starts call back into it.
class RecordingRules final : public MonitorListener, public HandOverListener {
 public:
  /// `history` and `clipboard` must outlive the rules.
  RecordingRules(ContentFilter filter, RecordingOptions options, RecordedHistory& history, KeptClipboard& clipboard);
  RecordingRules(const RecordingRules&) = delete;
  RecordingRules& operator=(const RecordingRules&) = delete;

  /// After a reload: the new filter and options, for what is recorded from now on.
  void reconfigure(ContentFilter filter, RecordingOptions options);

  /// The monitor's questions: the daemon's own window is not recorded, nor owners whose class
  /// is ignored (their data is not even read).
  bool is_own_window(xcb_window_t window) const override;
  bool ignores_owner(const std::optional<WindowClass>& owner_class) const override;
  /// A selection change read: recorded unless a filter rejects it; the newest CLIPBOARD one becomes
  /// what is kept alive when its owner goes.
  void on_capture(Capture capture) override;
  /// Every owner change of a watched selection, as the monitor sees it.
  void on_owner_changed(Selection selection, xcb_window_t owner) override;
  /// The owner of a watched selection went (see `MonitorListener::on_owner_gone`): its newest
  /// recorded CLIPBOARD content is taken by the daemon, when that is what the clipboard held.
  void on_owner_gone(Selection selection, xcb_window_t old_owner, xcb_timestamp_t time, bool closed_mid_read) override;
  /// A program handing its clipboard over at its exit: converted, recorded and taken before it is
  /// answered; refused when it cannot be kept or more than a few wait at once.
  void on_hand_over(HandOver request) override;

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
  RecordedHistory& history_;
  KeptClipboard& clipboard_;
  std::optional<LastCapture> last_clipboard_;
  std::size_t hand_overs_ = 0;  // answers owed to programs waiting at their exit
};

}  // namespace mirrel::daemon
