// Recording and owning the clipboard of a Wayland compositor through its data-control protocol,
// which lets a program with no window watch and set the selections.
#pragma once

#include <poll.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/selection/clipboard_monitor.hpp"
#include "mirrel_daemon/selection/selection.hpp"

namespace mirrel::daemon {

/// What the Wayland clipboard tells its user, handed over at creation.
struct WaylandHooks {
  /// A Wayland program's copy, read whole (text repaired to UTF-8, or an image); not called for a
  /// secret, an empty offer or one read past the size and time bounds. Returns whether it was
  /// recorded: only a recorded CLIPBOARD content comes back when its owner leaves.
  std::function<bool(Selection, const Content&)> on_copy;
};

/// The daemon's client of a Wayland compositor: watches CLIPBOARD and PRIMARY through
/// `zwlr_data_control_manager_v1` (or `ext_data_control_manager_v1` where only that is offered),
/// serves what the daemon puts there, and puts the last recorded CLIPBOARD back when the program
/// that held it leaves. Event-driven like the X parts: the loop polls `poll_fds()`, then calls
/// `on_ready` with their results and `on_deadline` when `next_deadline` passes. Move-only.
class WaylandClipboard {
 public:
  /// Connects to `WAYLAND_DISPLAY`. Nothing, with one INFO record, when that is unset or the
  /// compositor offers no data-control protocol; `Io` when the compositor cannot be reached or
  /// does not answer within seconds. `options` bounds sizes and waits as the X monitor's do.
  static std::expected<std::optional<WaylandClipboard>, Error> connect(MonitorOptions options, WaylandHooks hooks);

  WaylandClipboard(WaylandClipboard&&) noexcept;
  WaylandClipboard& operator=(WaylandClipboard&&) noexcept;
  ~WaylandClipboard();

  /// New bounds, after a reload; transfers under way keep the ones they started with.
  void set_options(MonitorOptions options);

  /// The protocol in use, for log records: "zwlr_data_control_manager_v1" or "ext_data_control_manager_v1".
  std::string_view protocol() const;

  /// Owns `selection` with `content`, served to every program that pastes it until another
  /// program copies. Our own offer is recognised when the compositor echoes it: not recorded.
  void take(Selection selection, std::shared_ptr<const Content> content);
  /// Nothing is to come back on the clipboard when its owner leaves (the history was cleared, or
  /// the clipboard was emptied on purpose).
  void forget();
  /// Empties `selection` whoever holds it.
  void clear(Selection selection);

  /// The compositor's connection first, then the pipes of transfers in flight.
  std::vector<pollfd> poll_fds();
  /// Handles what `fds` (the results of polling `poll_fds()`) say is ready. An error means the
  /// compositor's connection is lost: the object is of no further use.
  std::expected<void, Error> on_ready(std::span<const pollfd> fds);
  /// When a transfer is next due to be given up or PRIMARY is due to be read.
  std::optional<Clock::time_point> next_deadline() const;
  void on_deadline(Clock::time_point now);

 private:
  class State;
  explicit WaylandClipboard(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

/// The data type to read from an offer listing `offered`: a text type first (UTF-8 ones before
/// others), else an image type, "image/png" before the rest; nothing when it lists neither.
std::optional<std::string> choose_mime_type(std::span<const std::string> offered);

}  // namespace mirrel::daemon
