// Owning CLIPBOARD or PRIMARY with a content and serving it to other clients.
#pragma once

#include <xcb/xcb.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/owner/hand_over.hpp"
#include "mirrel_daemon/selection/selection.hpp"

namespace mirrel::daemon {

/// Told of the programs that hand their clipboard over as they exit, handed over at creation.
class HandOverListener {
 public:
  virtual ~HandOverListener() = default;
  /// Called from `dispatch()` for each hand-over while we are the manager; every one must get
  /// `answer_hand_over`, within seconds.
  virtual void on_hand_over(HandOver request) = 0;
};

/// A selection owner with its own X connection and one hidden window. Serves TARGETS, TIMESTAMP,
/// MULTIPLE and the content's data targets (INCR for large data, several requestors at once).
/// Event-driven: the daemon's loop polls `fd()`, calls `dispatch()` and keeps the deadlines.
/// Move-only; destroying it gives up its selections with the window.
class ClipboardOwner {
 public:
  /// Connects to `display` (or `DISPLAY`) and creates the window; `X11Connect`, `X11Connection`,
  /// `X11Reply` or `X11ReplyOrId` when the server cannot be reached or refuses. Blocks for round
  /// trips to the server only.
  /// Without a `listener` (which must outlive the owner), hand-overs are refused at once.
  static std::expected<ClipboardOwner, Error> create(std::optional<std::string> display,
                                                     HandOverListener* listener = nullptr);

  ClipboardOwner(ClipboardOwner&&) noexcept;
  ClipboardOwner& operator=(ClipboardOwner&&) noexcept;
  ~ClipboardOwner();

  /// Takes `selection` with `content` at a real server time (learnt from a PropertyNotify, so this
  /// only queues requests). `done` runs exactly once from a later `dispatch()`: success, `Other`
  /// when another client took the selection first or `clear` came before, the connection's
  /// error when it broke. Not run when the owner is destroyed first.
  void take(Selection selection, Content content, std::function<void(std::expected<void, Error>)> done);
  /// The same with a content the caller keeps reading (it is served without a copy).
  void take(Selection selection, std::shared_ptr<const Content> content,
            std::function<void(std::expected<void, Error>)> done);
  /// Takes `selection` with `content` at once at `time`, a server time already known (from an
  /// XFixes event): one round trip, no wait for a clock event. `Other` when the selection changed
  /// hands after `time` (the server ignores an older request), the connection's error when it broke.
  std::expected<void, Error> take_at(Selection selection, Content content, xcb_timestamp_t time);
  /// Empties `selection` whoever owns it: SetSelectionOwner None at CurrentTime (the server sends
  /// the owner SelectionClear); a pending take of it fails. One round trip; X errors only.
  std::expected<void, Error> clear(Selection selection);
  /// Whether we hold `selection` as far as the events handled so far tell.
  bool owns(Selection selection) const;
  /// Our window: owner of the selections we hold.
  xcb_window_t window() const;

  /// Becomes the clipboard manager: owns CLIPBOARD_MANAGER at a real server time and announces it
  /// to the root window (ICCCM MANAGER message). Left to the window manager's client when one of
  /// its windows owns it (a compositor's X bridge), with an INFO record. `Other` when another
  /// client owns it, X errors when the server cannot be asked. Blocks on the server only, a few seconds at most; events
  /// that arrive meanwhile are handled as by `dispatch()`. A later loss is logged, not reported.
  std::expected<void, Error> claim_manager();
  /// Answers a hand-over: `kept` names its property (written as an empty NULL, ICCCM's answer to a
  /// side-effect target), otherwise None says the clipboard was not kept.
  void answer_hand_over(const HandOver& request, bool kept);

  /// The connection's descriptor, for the daemon's poll loop.
  int fd() const;
  /// Handles every event libxcb has queued and flushes; an error means the connection is lost.
  std::expected<void, Error> dispatch();
  /// When a stalled requestor is next due to be dropped; nothing when no transfer is in flight.
  std::optional<Clock::time_point> next_deadline() const;
  /// Drops the transfers whose requestor has left a chunk unread for a second by `now`.
  void on_deadline(Clock::time_point now);

 private:
  class State;
  explicit ClipboardOwner(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace mirrel::daemon
