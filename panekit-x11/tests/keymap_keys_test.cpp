// Keys through keymaps compiled from names, without a server: the US layout against the fixed
// table, other layouts' characters, groups, named keys, and compose sequences.
#include "panekit_x11/keymap_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support/env_guard.hpp"
#include "test_support/temp_dir.hpp"

namespace panekit_x11 {
namespace {

using K = Key::Kind;

// Core state bits: Shift, Lock, Control, Mod1 (Alt), Mod2 (Num Lock), Mod4 (Super), Mod5 (AltGr).
constexpr int shift = 0x1, lock = 0x2, control = 0x4, alt = 0x8, num_lock = 0x10, super = 0x40, altgr = 0x80;
constexpr int group2 = 1 << 13;

// The compose table is the test's own: no user file, no locale table from the machine.
class KeymapKeysTest : public ::testing::Test {
 protected:
  KeymapKeysTest() { env_.set("XCOMPOSEFILE", std::nullopt).set("HOME", home_.path().string()); }

  static KeymapKeys keys(const std::string& layout, const std::string& options = "",
                         const std::string& locale = "xx_NONE") {
    KeymapNames names;
    names.layout = layout;
    names.options = options;
    auto compiled = KeymapKeys::from_names(names, locale);
    if (!compiled) ADD_FAILURE() << "layout " << layout << ": " << compiled.error().message();
    return std::move(*compiled);
  }

  test_support::TempDir home_;
  test_support::EnvGuard env_;
};

TEST_F(KeymapKeysTest, TheUsLayoutGivesWhatTheFixedTableGivesForEveryKeyItNames) {
  KeymapKeys us = keys("us");
  for (const int state : {0, shift, lock, shift | lock, control, alt, num_lock, super, shift | control}) {
    for (int code = 8; code < 256; ++code) {
      const auto keycode = static_cast<std::uint8_t>(code);
      const Key fixed = key_from_keycode(keycode, Modifiers::from_state(state));
      if (fixed.kind == K::Unknown) continue;
      EXPECT_EQ(us.press(keycode, static_cast<std::uint16_t>(state)), fixed)
          << "keycode " << code << ", state " << state;
    }
  }
}

TEST_F(KeymapKeysTest, KeypadKeysHaveNoEffectWithOrWithoutNumLock) {
  KeymapKeys us = keys("us");
  // KP7 ... KP_Decimal, KP_Enter, KP_Divide, KP_Equal, KP_Separator.
  for (const int code : {79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 104, 106, 63, 125, 129}) {
    for (const int state : {0, num_lock, shift}) {
      EXPECT_EQ(us.press(static_cast<std::uint8_t>(code), static_cast<std::uint16_t>(state)),
                Key::unknown(static_cast<std::uint8_t>(code)))
          << "keycode " << code << ", state " << state;
    }
  }
}

struct LayoutCase {
  const char* layout;
  std::uint8_t keycode;
  int state;
  char32_t expected;
};

// The characters printed on the keys: QWERTZ, AZERTY (digits on Shift), Cyrillic, AltGr, Caps Lock
// on non-Latin letters.
const LayoutCase layout_cases[] = {
    {"de", 29, 0, U'z'},
    {"de", 52, 0, U'y'},
    {"de", 34, 0, U'ü'},
    {"de", 34, shift, U'Ü'},
    {"de", 34, lock, U'Ü'},
    {"de", 47, 0, U'ö'},
    {"de", 20, 0, U'ß'},
    {"de", 24, altgr, U'@'},
    {"de", 26, altgr, U'€'},
    {"fr", 24, 0, U'a'},
    {"fr", 38, 0, U'q'},
    {"fr", 52, 0, U'w'},
    {"fr", 10, 0, U'&'},
    {"fr", 10, shift, U'1'},
    {"fr", 19, 0, U'à'},
    {"ru", 38, 0, U'ф'},
    {"ru", 38, shift, U'Ф'},
    {"ru", 38, lock, U'Ф'},
    {"ru", 42, 0, U'п'},
    {"ru", 43, 0, U'р'},
    {"ru", 56, 0, U'и'},
    {"ru", 38, control, U'ф'},
    {"us,ru", 38, 0, U'a'},
    {"us,ru", 38, group2, U'ф'},
    {"us,ru", 38, group2 | shift, U'Ф'},
};

TEST_F(KeymapKeysTest, KeysTypeTheCharactersOfTheLayoutAndGroup) {
  for (const auto& c : layout_cases) {
    KeymapKeys k = keys(c.layout);
    EXPECT_EQ(k.press(c.keycode, static_cast<std::uint16_t>(c.state)), Key::chr(c.expected))
        << c.layout << " keycode " << int(c.keycode) << " state " << c.state;
  }
}

TEST_F(KeymapKeysTest, NamedKeysKeepTheirMeaningOnEveryLayoutWithAnyModifiers) {
  for (const char* layout : {"de", "fr", "ru", "us,ru"}) {
    KeymapKeys k = keys(layout);
    for (const int state : {0, shift, control | alt, altgr, group2}) {
      for (const int code : {9, 22, 23, 36, 65, 67, 71, 76, 95, 96, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119}) {
        const auto keycode = static_cast<std::uint8_t>(code);
        EXPECT_EQ(k.press(keycode, static_cast<std::uint16_t>(state)), key_from_keycode(keycode, {}))
            << layout << " keycode " << code << " state " << state;
      }
    }
  }
}

// de has dead keys on ^ (keycode 49) and ´ (keycode 21); the Compose key is Right Alt (108)
// with the option compose:ralt.
TEST_F(KeymapKeysTest, DeadKeysAndComposeSequencesFollowTheUsersTable) {
  env_.set("XCOMPOSEFILE", home_
                               .write("Compose",
                                      "<dead_circumflex> <a> : \"â\"\n"
                                      "<dead_circumflex> <space> : \"^\"\n"
                                      "<Multi_key> <o> <c> : \"©\"\n"
                                      "<Multi_key> <f> <f> : \"ff\"\n")
                               .string());
  KeymapKeys k = keys("de", "compose:ralt");
  k.composer().load_user_table();
  EXPECT_EQ(k.press(49, 0), Key::unknown(49));  // the dead key types nothing yet
  EXPECT_EQ(k.press(38, 0), Key::chr(U'â'));
  EXPECT_EQ(k.press(38, 0), Key::chr(U'a'));  // the sequence has ended
  EXPECT_EQ(k.press(49, 0), Key::unknown(49));
  EXPECT_EQ(k.press(65, 0), Key::chr(U'^'));  // the accent itself, by dead key and Space
  EXPECT_EQ(k.press(65, 0), Key::named(K::Space));
  EXPECT_EQ(k.press(108, 0), Key::unknown(108));
  EXPECT_EQ(k.press(50, 0), Key::unknown(50));  // Shift inside a sequence leaves it going
  EXPECT_EQ(k.press(32, 0), Key::unknown(32));
  EXPECT_EQ(k.press(54, 0), Key::chr(U'©'));
  // A key that fits no sequence ends it and is dropped with it.
  EXPECT_EQ(k.press(49, 0), Key::unknown(49));
  EXPECT_EQ(k.press(53, 0), Key::unknown(53));
  EXPECT_EQ(k.press(53, 0), Key::chr(U'x'));
  // A named key keeps its meaning in a sequence and ends it.
  EXPECT_EQ(k.press(49, 0), Key::unknown(49));
  EXPECT_EQ(k.press(22, 0), Key::named(K::Backspace));
  EXPECT_EQ(k.press(38, 0), Key::chr(U'a'));
  // A result of several characters has no one key to stand for it: nothing is typed.
  EXPECT_EQ(k.press(108, 0), Key::unknown(108));
  EXPECT_EQ(k.press(41, 0), Key::unknown(41));
  EXPECT_EQ(k.press(41, 0), Key::unknown(41));
}

TEST_F(KeymapKeysTest, TheLocalesTableIsReadAtTheFirstDeadKey) {
  KeymapKeys k = keys("de", "", "en_US.UTF-8");
  EXPECT_EQ(k.press(38, 0), Key::chr(U'a'));
  EXPECT_FALSE(k.composer().has_table());
  EXPECT_EQ(k.press(49, 0), Key::unknown(49));
  EXPECT_TRUE(k.composer().has_table());
  EXPECT_EQ(k.press(12, 0), Key::chr(U'³'));  // ^ then 3
  EXPECT_EQ(k.press(21, 0), Key::unknown(21));
  EXPECT_EQ(k.press(26, 0), Key::chr(U'é'));  // ´ then e
}

TEST_F(KeymapKeysTest, WithoutAComposeTableDeadKeysTypeNothingAndTheNextKeyItself) {
  KeymapKeys k = keys("de");
  EXPECT_EQ(k.press(49, 0), Key::unknown(49));
  EXPECT_FALSE(k.composer().has_table());
  EXPECT_EQ(k.press(38, 0), Key::chr(U'a'));
}

TEST_F(KeymapKeysTest, AReplacedKeymapIsUsedForTheNextKeys) {
  KeymapKeys k = keys("us");
  EXPECT_EQ(k.press(52, 0), Key::chr(U'z'));
  xkb_rule_names names{"evdev", "pc105", "de", "", ""};
  k.replace_keymap(XkbKeymapPtr(xkb_keymap_new_from_names(k.context(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)));
  EXPECT_EQ(k.press(52, 0), Key::chr(U'y'));
}

// Any client may load a keymap: symbols that name a surrogate or a control character type nothing.
TEST_F(KeymapKeysTest, SymbolsWithoutAPrintableCharacterTypeNothing) {
  XkbContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  const char* text = R"(xkb_keymap {
    xkb_keycodes { minimum = 8; maximum = 255; <AC01> = 38; <AC02> = 39; <AC03> = 40; <AC04> = 41; };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols {
      key <AC01> { [ 0x0100D800 ] }; key <AC02> { [ Linefeed ] }; key <AC03> { [ U1F600 ] };
      key <AC04> { [ 0x0100009B ] };
    };
  };)";
  XkbKeymapPtr keymap(
      xkb_keymap_new_from_string(context.get(), text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  ASSERT_NE(keymap, nullptr);
  XkbContextPtr composer_context(xkb_context_ref(context.get()));
  KeymapKeys k(std::move(context), std::move(keymap), Composer(std::move(composer_context), "xx_NONE"));
  EXPECT_EQ(k.press(38, 0), Key::unknown(38));
  EXPECT_EQ(k.press(39, 0), Key::unknown(39));
  EXPECT_EQ(k.press(40, 0), Key::chr(U'\U0001F600'));
  EXPECT_EQ(k.press(41, 0), Key::unknown(41));
}

// Keys to type back: the key of a symbol on the first layout, else on a later one.
TEST_F(KeymapKeysTest, KeycodeForFindsTheKeyOfASymbolOnAnyLayout) {
  struct Case {
    const char* layout;
    std::uint32_t keysym;
    std::optional<std::uint8_t> keycode;
  };
  const Case cases[] = {
      {"us", 0x76 /* v */, 55},
      {"us", 0x56 /* V, the key's second level */, 55},
      {"us", 0xff63 /* Insert */, 118},
      {"us", 0xffe3 /* Control_L */, 37},
      // French AZERTY: q sits where the US a is.
      {"fr", 0x71 /* q */, 38},
      // A Cyrillic first layout: the Latin v is found on the second.
      {"ru,us", 0x76 /* v */, 55},
      {"ru", 0x76 /* v */, std::nullopt},
      {"us", 0x6c1 /* Cyrillic_a */, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.keysym));
    EXPECT_EQ(keys(c.layout).keycode_for(c.keysym), c.keycode);
  }
}

TEST(KeymapKeys, NamesThatDoNotCompileAreKeymapUnreadable) {
  KeymapNames names;
  names.layout = "no-such-layout-anywhere";
  auto keys = KeymapKeys::from_names(names, "C");
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error().kind(), X11ErrorKind::KeymapUnreadable);
}

}  // namespace
}  // namespace panekit_x11
