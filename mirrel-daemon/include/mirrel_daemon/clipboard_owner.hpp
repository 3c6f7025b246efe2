// Owning CLIPBOARD or PRIMARY with a content and serving it to other clients.
#pragma once

#include <xcb/xcb.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mirrel/error.hpp"
#include "mirrel_daemon/content.hpp"
#include "mirrel_daemon/selection.hpp"

namespace mirrel::daemon {

/// A selection owner with its own X connection and one hidden window. Serves TARGETS, TIMESTAMP,
/// MULTIPLE and the content's data targets (INCR for large data, several requestors at once).
/// Event-driven: the daemon's loop polls `fd()`, calls `dispatch()` and keeps the deadlines.
/// Move-only; destroying it gives up its selections with the window.
class ClipboardOwner {
 public:
  /// Connects to `display` (or `DISPLAY`) and creates the window; `X11Connect`, `X11Connection`,
  /// `X11Reply` or `X11ReplyOrId` when the server cannot be reached or refuses. Blocks for round
  /// trips to the server only.
  static std::expected<ClipboardOwner, Error> create(std::optional<std::string> display);

  ClipboardOwner(ClipboardOwner&&) noexcept;
  ClipboardOwner& operator=(ClipboardOwner&&) noexcept;
  ~ClipboardOwner();

  /// Takes `selection` with `content` at a real server time (learnt from a PropertyNotify, so this
  /// only queues requests). `done` runs exactly once from a later `dispatch()`: success, `Other`
  /// when another client took the selection first or `release` came before, the connection's
  /// error when it broke. Not run when the owner is destroyed first.
  void take(Selection selection, Content content, std::function<void(std::expected<void, Error>)> done);
  /// Gives `selection` up (SetSelectionOwner None at our time) when owned; `on_lost` is not called.
  /// Transfers in flight finish with the content they started with.
  void release(Selection selection);
  /// Whether we hold `selection` as far as the events handled so far tell.
  bool owns(Selection selection) const;
  /// Our window: owner of the selections we hold.
  xcb_window_t window() const;

  /// Called from `dispatch()` when another client took a selection we held (SelectionClear).
  std::function<void(Selection)> on_lost;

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
