// The fixed US-layout keycode table.
#include "panekit_x11/keyboard.hpp"

#include <array>

namespace panekit_x11 {
namespace {

using K = Key::Kind;

struct CharKey {
  char plain = 0;
  char shifted = 0;
  bool letter = false;
};

// Character keys by keycode (PC numbering: kernel code + 8); a zero `plain` is no character key.
constexpr std::array<CharKey, 256> make_char_table() {
  std::array<CharKey, 256> table{};
  auto row = [&table](int first, const char* plain, const char* shifted, bool letters) {
    for (int i = 0; plain[i] != '\0'; ++i) table[static_cast<std::size_t>(first + i)] = {plain[i], shifted[i], letters};
  };
  row(10, "1234567890-=", "!@#$%^&*()_+", false);
  row(24, "qwertyuiop", "QWERTYUIOP", true);
  row(34, "[]", "{}", false);
  row(38, "asdfghjkl", "ASDFGHJKL", true);
  row(47, ";'`", ":\"~", false);
  row(51, "\\", "|", false);
  row(52, "zxcvbnm", "ZXCVBNM", true);
  row(59, ",./", "<>?", false);
  return table;
}

constexpr auto char_table = make_char_table();

}  // namespace

Key key_from_keycode(std::uint8_t keycode, Modifiers modifiers) {
  switch (keycode) {
    case 9: return Key::named(K::Escape);
    case 22: return Key::named(K::Backspace);
    case 23: return Key::named(K::Tab);
    case 36: return Key::named(K::Enter);
    case 65: return Key::named(K::Space);
    case 67: return Key::named(K::F1);
    case 68: return Key::named(K::F2);
    case 69: return Key::named(K::F3);
    case 70: return Key::named(K::F4);
    case 71: return Key::named(K::F5);
    case 72: return Key::named(K::F6);
    case 73: return Key::named(K::F7);
    case 74: return Key::named(K::F8);
    case 75: return Key::named(K::F9);
    case 76: return Key::named(K::F10);
    case 95: return Key::named(K::F11);
    case 96: return Key::named(K::F12);
    case 110: return Key::named(K::Home);
    case 111: return Key::named(K::Up);
    case 112: return Key::named(K::PageUp);
    case 113: return Key::named(K::Left);
    case 114: return Key::named(K::Right);
    case 115: return Key::named(K::End);
    case 116: return Key::named(K::Down);
    case 117: return Key::named(K::PageDown);
    case 118: return Key::named(K::Insert);
    case 119: return Key::named(K::Delete);
    default: break;
  }
  const CharKey& entry = char_table[keycode];
  if (entry.plain == '\0') return Key::unknown(keycode);
  // Caps Lock inverts Shift for letters only, as on a US keyboard.
  const bool second = entry.letter ? modifiers.shift != modifiers.caps_lock : modifiers.shift;
  return Key::chr(static_cast<char32_t>(second ? entry.shifted : entry.plain));
}

}  // namespace panekit_x11
