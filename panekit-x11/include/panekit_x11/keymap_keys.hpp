// Key presses translated through an XKB keymap: the layout's characters, dead keys and compose
// sequences, with the named keys of the fixed table.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "panekit_x11/compose.hpp"
#include "panekit_x11/error.hpp"
#include "panekit_x11/keyboard.hpp"
#include "panekit_x11/xkb_owners.hpp"

namespace panekit_x11 {

/// The names a keymap is compiled from, as setxkbmap takes them.
struct KeymapNames {
  std::string rules = "evdev";
  std::string model = "pc105";
  std::string layout = "us";
  std::string variant;
  std::string options;
};

/// Translates key presses through one keymap. A key whose first-level symbol is a named key
/// (Escape, Return, Tab, BackSpace, Delete, Insert, Home, End, Prior, Next, the arrows, F1 to
/// F12, space) is that key whatever the modifiers; keypad keys and keys without a printable
/// character are `Unknown`; every other key is the character its symbol has for the event's
/// modifiers and group, after the compose table had its say.
class KeymapKeys {
 public:
  /// Takes a compiled keymap and the composer for the user's locale.
  KeymapKeys(XkbContextPtr context, XkbKeymapPtr keymap, Composer composer);

  /// Compiles a keymap from `names` with the system's XKB data, without a server; `Keymap` when
  /// the names do not compile. The composer follows `locale`.
  static std::expected<KeymapKeys, X11Error> from_names(const KeymapNames& names, const std::string& locale);

  /// The key a press of `keycode` gives under the core event state `state`: modifiers in bits
  /// 0-7, the group in bits 13-14.
  Key press(std::uint8_t keycode, std::uint16_t state);

  /// A keycode whose key gives `keysym` at some level: keys of the first layout first, then the
  /// others (so Ctrl+V finds the Latin key under a second, Cyrillic layout); nothing when no key
  /// of the keymap has it.
  std::optional<std::uint8_t> keycode_for(std::uint32_t keysym) const;

  /// Uses `keymap` from now on (the layout changed); an unfinished compose sequence is dropped.
  void replace_keymap(XkbKeymapPtr keymap);

  /// The context the keymap was compiled in, to compile its successors in.
  xkb_context* context() const { return context_.get(); }
  /// The composer, e.g. to read the user's own table ahead of the first key.
  Composer& composer() { return composer_; }

 private:
  XkbContextPtr context_;
  XkbKeymapPtr keymap_;
  XkbStatePtr state_;  // a scratch state, set from each event's own state
  Composer composer_;
};

}  // namespace panekit_x11
