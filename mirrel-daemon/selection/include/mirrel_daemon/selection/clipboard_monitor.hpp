// Watching CLIPBOARD and PRIMARY for new owners and reading what they hold, without ever waiting
// on another client.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/selection/selection.hpp"
#include "mirrel_daemon/selection/window_class.hpp"

namespace mirrel::daemon {

/// One recorded selection change.
struct Capture {
  Selection selection = Selection::Clipboard;
  Content content;  // text repaired to valid UTF-8, or an image
  std::optional<WindowClass> owner_class;
  xcb_window_t owner = XCB_NONE;
  /// False when its selection changed owner again before it was delivered (a slow owner's data
  /// arriving after a later copy): then the content is no longer what the selection holds.
  bool newest = true;
};

/// What the monitor watches and how far it trusts an owner.
struct MonitorOptions {
  bool watch_clipboard = true;
  bool watch_primary = true;
  std::chrono::milliseconds primary_debounce{300};  // PRIMARY must keep its owner this long to be read
  std::chrono::milliseconds poll_interval{250};     // owner polling without XFixes
  std::uint64_t max_text_bytes = 10 * 1024 * 1024;  // larger texts are abandoned unread
  std::uint64_t max_image_bytes = 50 * 1024 * 1024;
  std::chrono::milliseconds stall_timeout{1000};  // an owner silent this long is abandoned
  // A capture is given up this long after it began however the owner progresses (one dribbling
  // a byte at a time); a paste as its client stops waiting.
  std::chrono::milliseconds capture_timeout{20000};
  std::chrono::milliseconds paste_timeout{5000};
  // What every conversion in flight (captures, pastes, hand-overs) may hold together.
  std::uint64_t conversion_budget_bytes = 2 * 50 * 1024 * 1024;
  bool use_xfixes = true;  // false forces owner polling
  // True when some owners may be ignored by their class: the class is then looked up (up to a few
  // round trips) before the owner is asked anything. Without such rules the owner is asked at once
  // and its class looked up while it answers.
  bool class_before_asking = true;
};

/// What the monitor asks and tells its user, handed over at creation. Each method's default asks
/// for nothing and ignores what it is told, so a user overrides only what it needs.
class MonitorListener {
 public:
  virtual ~MonitorListener() = default;
  /// True for the daemon's own selection windows: their ownership is not recorded.
  virtual bool is_own_window(xcb_window_t /*window*/) const { return false; }
  /// True for owners whose data must not be recorded (filters.ignore_classes): not even converted.
  virtual bool ignores_owner(const std::optional<WindowClass>& /*owner_class*/) const { return false; }
  /// Receives each change read, as soon as it is read: a slow owner holds back no later one.
  /// Owner changes that come faster than they are read are coalesced (only the newest owner is
  /// read), and a change is never read when its selection changed owner again before its data
  /// was asked for, as the data would then come from another program.
  virtual void on_capture(Capture /*capture*/) {}
  /// Told of every owner change of a watched selection as it is seen, before any capture of it:
  /// None, the daemon's own windows and owners that are never read included.
  virtual void on_owner_changed(Selection /*selection*/, xcb_window_t /*owner*/) {}
  /// Told when the owner's window was destroyed or its client closed (XFixes), or, when polling,
  /// when the owner became None; `old_owner` is the last owner seen, `time` the server time of
  /// the event (CurrentTime when polling). `closed_mid_read`: the owner's client closed while
  /// the content of its last change was still to be read, so that content is unknown.
  virtual void on_owner_gone(Selection /*selection*/, xcb_window_t /*old_owner*/, xcb_timestamp_t /*time*/,
                             bool /*closed_mid_read*/) {}
};

/// Records selection changes through its own X connection and hidden windows; move-only.
/// Single-threaded and non-blocking: the owner's poll loop waits on `fd()` and `next_deadline()`.
class ClipboardMonitor {
 public:
  /// Connects to `display` (else DISPLAY), creates the hidden window and starts watching; XFixes
  /// when the server has it and `use_xfixes`, else polling. X errors as `X11Connect`/`X11Reply`.
  /// `listener`, when given, must outlive the monitor.
  static std::expected<ClipboardMonitor, Error> create(std::optional<std::string> display, MonitorOptions options,
                                                       MonitorListener* listener = nullptr);

  ClipboardMonitor(ClipboardMonitor&&) noexcept;
  ClipboardMonitor& operator=(ClipboardMonitor&&) noexcept;
  ~ClipboardMonitor();

  /// Applies new options (after a reload); conversions already running keep their old bounds.
  void set_options(MonitorOptions options);

  /// Converts the current CLIPBOARD to text with the same bounds (the password hint is not
  /// consulted: this is an explicit request); `done` is called exactly once, later, from
  /// `dispatch` or `on_deadline`: `SelectionConversionFailed` (no owner, refused, too large, no
  /// memory left), `SelectionTimeout` (owner stalled or slower than `paste_timeout`),
  /// `UnsupportedTarget` (no text offered), `Other` when too many pastes wait already. Pastes
  /// asked while one converts the same owner share its answer. Returns the paste's number for
  /// `cancel_paste`.
  std::uint64_t paste(std::function<void(std::expected<std::string, Error>)> done);
  /// Forgets a paste whose answer is no longer wanted (its client left): `done` is never called.
  /// A conversion no paste waits for any more is ended at once, giving its memory back. Unknown
  /// or already answered numbers are ignored.
  void cancel_paste(std::uint64_t paste);

  /// Converts the current CLIPBOARD for a program handing it over at its exit: stamped `time`,
  /// limited to `targets` when not empty, the password hint and `ignore_owner` honoured, given up
  /// after `limit` whatever the owner's progress. `done` is called exactly once, later, from
  /// `dispatch` or `on_deadline`, with the capture or why there is none (no owner, an ignored or
  /// refusing owner, a secret, a timeout).
  void save_clipboard(xcb_timestamp_t time, std::vector<xcb_atom_t> targets, std::chrono::milliseconds limit,
                      std::function<void(std::expected<Capture, Error>)> done);

  /// True when owner changes come from XFixes events rather than polling.
  bool uses_xfixes() const;
  /// The X connection's descriptor to wait on for readability.
  int fd() const;
  /// Handles the events libxcb has queued or can read without blocking, a bounded batch of them
  /// per call: while more are left `next_deadline()` is due at once, so the caller can serve its
  /// other work between batches. An error means the X connection is lost.
  std::expected<void, Error> dispatch();
  /// The earliest time `on_deadline` (or `dispatch`) has work; nothing while idle with XFixes.
  std::optional<Clock::time_point> next_deadline() const;
  /// Polls owners, reads a settled PRIMARY and abandons stalled conversions due by `now`.
  void on_deadline(Clock::time_point now);

 private:
  class State;
  explicit ClipboardMonitor(std::unique_ptr<State> state);

  // Behind a pointer so the conversions' bookkeeping keeps its address when the monitor moves.
  std::unique_ptr<State> state_;
};

}  // namespace mirrel::daemon
