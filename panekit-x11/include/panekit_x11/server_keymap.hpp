// Key presses translated through the X server's keyboard mapping, followed while it changes, with
// the fixed US table as the fallback.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <optional>

#include "panekit_x11/connection.hpp"
#include "panekit_x11/error.hpp"
#include "panekit_x11/keyboard.hpp"
#include "panekit_x11/keymap_keys.hpp"

namespace panekit_x11 {

/// Asks the server whether it has XKB without waiting for the answer, so that `ServerKeymap::open`
/// later finds it already received.
void prefetch_xkb(const Connection& conn);

/// The core keyboard's keymap as the server holds it.
class ServerKeymap {
 public:
  /// Enables XKB on the connection, reads the core keyboard's keymap and asks for its
  /// new-keyboard and map notifications; blocks for several round trips. `XkbNotAvailable`
  /// when the server has no usable XKB, `KeymapUnreadable` when the keymap cannot be read.
  static std::expected<ServerKeymap, X11Error> open(const Connection& conn);

  /// Whether `event` is one of XKB's notifications; after a new keyboard or a changed map the
  /// next key press reads the keymap again (keeping the old one if that fails).
  bool handle_event(const xcb_generic_event_t& event);

  /// The key a press gives: `keycode` and the core event state (modifiers and group).
  Key press(std::uint8_t keycode, std::uint16_t state);

  /// `KeymapKeys::keycode_for` in the server's current keymap.
  std::optional<std::uint8_t> keycode_for(std::uint32_t keysym);

 private:
  ServerKeymap(Connection conn, std::uint8_t first_event, std::int32_t device, KeymapKeys keys)
      : conn_(std::move(conn)), first_event_(first_event), device_(device), keys_(std::move(keys)) {}

  void reload();

  Connection conn_;
  std::uint8_t first_event_ = 0;
  std::int32_t device_ = -1;
  KeymapKeys keys_;
  bool stale_ = false;
};

/// Key presses through the server's keymap, or through the fixed US table when there is none.
class LayoutKeys {
 public:
  /// Follows the server's keymap; when the server has no XKB or the keymap cannot be read, logs
  /// one warning and keeps to the fixed table. Blocks as `ServerKeymap::open`.
  static LayoutKeys follow(const Connection& conn);

  /// Whether `event` was an XKB notification, which needs nothing more from the caller.
  bool handle_event(const xcb_generic_event_t& event) { return server_ && server_->handle_event(event); }
  /// The key of a KeyPress.
  Key press(const xcb_key_press_event_t& event) {
    if (server_) return server_->press(event.detail, event.state);
    return key_from_keycode(event.detail, Modifiers::from_state(event.state));
  }
  /// A keycode that types `keysym` in the server's keymap; nothing without one (use the core
  /// keyboard mapping then).
  std::optional<std::uint8_t> keycode_for(std::uint32_t keysym) {
    return server_ ? server_->keycode_for(keysym) : std::nullopt;
  }
  /// Whether the server's keymap is followed.
  bool follows_server() const { return server_.has_value(); }

 private:
  explicit LayoutKeys(std::optional<ServerKeymap> server) : server_(std::move(server)) {}

  std::optional<ServerKeymap> server_;
};

}  // namespace panekit_x11
