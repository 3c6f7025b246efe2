// The US keycode table, the Shift and Caps Lock rules, and modifier decoding.
#include "panekit_x11/keyboard.hpp"

#include <gtest/gtest.h>

#include <set>

namespace panekit_x11 {
namespace {

using K = Key::Kind;

constexpr Modifiers none{};
constexpr Modifiers shift{.shift = true};
constexpr Modifiers caps{.caps_lock = true};
constexpr Modifiers shift_caps{.shift = true, .caps_lock = true};

struct KeyCase {
  std::uint8_t keycode;
  Modifiers modifiers;
  Key expected;
};

// Every named key, every character key in both columns, the Caps Lock rule on letters and on
// non-letters, and the unmapped codes at the edges of the character rows.
const KeyCase key_cases[] = {
    {9, none, Key::named(K::Escape)},
    {22, none, Key::named(K::Backspace)},
    {23, none, Key::named(K::Tab)},
    {36, none, Key::named(K::Enter)},
    {65, none, Key::named(K::Space)},
    {65, shift, Key::named(K::Space)},
    {67, none, Key::named(K::F1)},
    {68, none, Key::named(K::F2)},
    {69, none, Key::named(K::F3)},
    {70, none, Key::named(K::F4)},
    {71, none, Key::named(K::F5)},
    {72, none, Key::named(K::F6)},
    {73, none, Key::named(K::F7)},
    {74, none, Key::named(K::F8)},
    {75, none, Key::named(K::F9)},
    {76, none, Key::named(K::F10)},
    {95, none, Key::named(K::F11)},
    {96, none, Key::named(K::F12)},
    {110, none, Key::named(K::Home)},
    {111, none, Key::named(K::Up)},
    {112, none, Key::named(K::PageUp)},
    {113, none, Key::named(K::Left)},
    {114, none, Key::named(K::Right)},
    {115, none, Key::named(K::End)},
    {116, none, Key::named(K::Down)},
    {117, none, Key::named(K::PageDown)},
    {118, none, Key::named(K::Insert)},
    {119, none, Key::named(K::Delete)},
    // Letters: upper-case exactly when Shift and Caps Lock differ.
    {38, none, Key::chr('a')},
    {38, shift, Key::chr('A')},
    {38, caps, Key::chr('A')},
    {38, shift_caps, Key::chr('a')},
    {24, none, Key::chr('q')},
    {33, shift, Key::chr('P')},
    {46, caps, Key::chr('L')},
    {52, none, Key::chr('z')},
    {58, shift, Key::chr('M')},
    // Non-letters: Shift alone picks the second column.
    {10, none, Key::chr('1')},
    {10, caps, Key::chr('1')},
    {10, shift, Key::chr('!')},
    {10, shift_caps, Key::chr('!')},
    {19, none, Key::chr('0')},
    {19, shift, Key::chr(')')},
    {20, none, Key::chr('-')},
    {20, shift, Key::chr('_')},
    {21, none, Key::chr('=')},
    {21, shift, Key::chr('+')},
    {34, none, Key::chr('[')},
    {34, shift, Key::chr('{')},
    {35, none, Key::chr(']')},
    {35, caps, Key::chr(']')},
    {35, shift, Key::chr('}')},
    {47, none, Key::chr(';')},
    {47, shift, Key::chr(':')},
    {48, none, Key::chr('\'')},
    {48, shift, Key::chr('"')},
    {49, none, Key::chr('`')},
    {49, shift, Key::chr('~')},
    {51, none, Key::chr('\\')},
    {51, shift, Key::chr('|')},
    {59, none, Key::chr(',')},
    {59, shift, Key::chr('<')},
    {60, none, Key::chr('.')},
    {60, shift, Key::chr('>')},
    {61, none, Key::chr('/')},
    {61, caps, Key::chr('/')},
    {61, shift, Key::chr('?')},
    // Unmapped: modifier keys, keypad, the gaps between rows, both ends of the range.
    {0, none, Key::unknown(0)},
    {8, none, Key::unknown(8)},
    {37, none, Key::unknown(37)},
    {50, shift, Key::unknown(50)},
    {62, none, Key::unknown(62)},
    {64, none, Key::unknown(64)},
    {66, none, Key::unknown(66)},
    {77, none, Key::unknown(77)},
    {94, none, Key::unknown(94)},
    {97, none, Key::unknown(97)},
    {109, none, Key::unknown(109)},
    {120, none, Key::unknown(120)},
    {255, none, Key::unknown(255)},
};

TEST(KeyFromKeycode, MapsTheUsTable) {
  for (const auto& c : key_cases) {
    EXPECT_EQ(key_from_keycode(c.keycode, c.modifiers), c.expected)
        << "keycode " << int(c.keycode) << " shift " << c.modifiers.shift << " caps " << c.modifiers.caps_lock;
  }
}

TEST(KeyFromKeycode, RowsSpellTheUsLayout) {
  auto row = [](int first, int last, Modifiers m) {
    std::string s;
    for (int k = first; k <= last; ++k)
      s += static_cast<char>(key_from_keycode(static_cast<std::uint8_t>(k), m).character);
    return s;
  };
  EXPECT_EQ(row(10, 21, none), "1234567890-=");
  EXPECT_EQ(row(10, 21, shift), "!@#$%^&*()_+");
  EXPECT_EQ(row(24, 35, none), "qwertyuiop[]");
  EXPECT_EQ(row(24, 35, shift), "QWERTYUIOP{}");
  EXPECT_EQ(row(38, 49, none), "asdfghjkl;'`");
  EXPECT_EQ(row(38, 49, shift), "ASDFGHJKL:\"~");
  EXPECT_EQ(row(51, 61, none), "\\zxcvbnm,./");
  EXPECT_EQ(row(51, 61, shift), "|ZXCVBNM<>?");
  EXPECT_EQ(row(51, 61, caps), "\\ZXCVBNM,./");
}

TEST(KeyFromKeycode, ExactlyTheListedCodesAreKnown) {
  std::set<int> known;
  for (int k = 9; k <= 36; ++k) known.insert(k);
  for (int k = 38; k <= 49; ++k) known.insert(k);
  for (int k = 51; k <= 61; ++k) known.insert(k);
  known.insert(65);
  for (int k = 67; k <= 76; ++k) known.insert(k);
  known.insert(95);
  known.insert(96);
  for (int k = 110; k <= 119; ++k) known.insert(k);
  for (int k = 0; k < 256; ++k) {
    const Key key = key_from_keycode(static_cast<std::uint8_t>(k), none);
    if (known.count(k) != 0) {
      EXPECT_NE(key.kind, K::Unknown) << k;
      if (key.kind == K::Char) {
        EXPECT_LT(key.character, 0x80u) << k;
      }
    } else {
      EXPECT_EQ(key, Key::unknown(static_cast<std::uint8_t>(k))) << k;
    }
  }
}

TEST(KeyFromKeycode, CtrlAltSuperAndNumLockNeverChangeTheKey) {
  const Modifiers others[] = {{.ctrl = true},
                              {.alt = true},
                              {.super_key = true},
                              {.num_lock = true},
                              {.ctrl = true, .alt = true, .super_key = true, .num_lock = true}};
  for (int k = 0; k < 256; ++k) {
    const auto code = static_cast<std::uint8_t>(k);
    for (const Modifiers base : {none, shift, caps}) {
      for (Modifiers extra : others) {
        extra.shift = base.shift;
        extra.caps_lock = base.caps_lock;
        EXPECT_EQ(key_from_keycode(code, extra), key_from_keycode(code, base)) << k;
      }
    }
  }
}

TEST(Modifiers, ReadFromTheLowEightStateBits) {
  struct Case {
    std::uint16_t state;
    Modifiers expected;
  };
  const Case cases[] = {
      {0x0000, {}},
      {0x0001, {.shift = true}},
      {0x0002, {.caps_lock = true}},
      {0x0004, {.ctrl = true}},
      {0x0008, {.alt = true}},
      {0x0010, {.num_lock = true}},
      {0x0040, {.super_key = true}},
      {0x0020, {}},  // Mod3
      {0x0080, {}},  // Mod5
      {0x00A0, {}},  // Mod3 and Mod5
      {0x1F00, {}},  // pointer buttons
      {0x005F, {true, true, true, true, true, true}},
      {0x0105, {.shift = true, .ctrl = true}},
  };
  for (const auto& c : cases) EXPECT_EQ(Modifiers::from_state(c.state), c.expected) << std::hex << c.state;
}

}  // namespace
}  // namespace panekit_x11
