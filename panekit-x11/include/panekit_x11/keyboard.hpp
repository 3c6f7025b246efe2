// Named keys and modifier flags, and the fixed US-layout keycode table.
#pragma once

#include <cstdint>

namespace panekit_x11 {

/// The modifier flags of an X state mask; Mod1 is Alt, Mod2 Num Lock, Mod4 Super.
struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super_key = false;
  bool caps_lock = false;
  bool num_lock = false;

  /// Reads the low eight bits of `state`; Mod3, Mod5 and the pointer-button bits are ignored.
  static constexpr Modifiers from_state(std::uint16_t state) {
    return {(state & 0x1) != 0,  (state & 0x4) != 0, (state & 0x8) != 0,
            (state & 0x40) != 0, (state & 0x2) != 0, (state & 0x10) != 0};
  }

  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

/// A named key, a character (`Char`), or an unmapped keycode (`Unknown`).
struct Key {
  enum class Kind : std::uint8_t {
    Escape,
    Enter,
    Tab,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Right,
    Up,
    Down,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Space,
    Char,
    Unknown,
  };

  Kind kind = Kind::Unknown;
  char32_t character = 0;    ///< `Char` only; only ASCII is produced
  std::uint8_t keycode = 0;  ///< `Unknown` only

  /// A key without a payload.
  static constexpr Key named(Kind k) { return {k, 0, 0}; }
  /// A character key.
  static constexpr Key chr(char32_t c) { return {Kind::Char, c, 0}; }
  /// A keycode outside the table.
  static constexpr Key unknown(std::uint8_t code) { return {Kind::Unknown, 0, code}; }

  friend bool operator==(const Key&, const Key&) = default;
};

/// Maps a keycode of the standard PC keyboard numbering (kernel code + 8) through a fixed US
/// table; the server's keyboard mapping is never asked. Letters are upper-case when Shift and
/// Caps Lock differ, other characters take Shift alone; every other keycode is `Unknown`.
Key key_from_keycode(std::uint8_t keycode, Modifiers modifiers);

}  // namespace panekit_x11
