// UTF-8 decoding: the well-formed sequences, and how much of an ill-formed one is skipped.
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

namespace utf8 = base::utf8;

TEST(Utf8Decode, TakesExactlyTheWellFormedSequences) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> code_point;
    std::size_t length;  // of the sequence, or of the ill-formed part one U+FFFD stands for
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'é', 2},
      {"\xE2\x82\xAC", U'€', 3},
      {"\xF0\x9F\x98\x80", U'😀', 4},
      {"\xF4\x8F\xBF\xBF", char32_t{0x10FFFF}, 4},
      {"\x80", std::nullopt, 1},              // lone continuation byte
      {"\xC0\xAF", std::nullopt, 1},          // overlong two-byte form
      {"\xE0\x80\xAF", std::nullopt, 1},      // overlong three-byte form
      {"\xED\xA0\x80", std::nullopt, 1},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1},  // above U+10FFFF
      {"\xE2\x82z", std::nullopt, 2},         // cut short by another character
      {"\xF0\x9F\x98", std::nullopt, 3},      // cut short by the end
      {"\xFF", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const auto decoded = utf8::decode(c.bytes);
    ASSERT_EQ(decoded.has_value(), c.code_point.has_value()) << c.bytes;
    if (decoded) {
      EXPECT_EQ(decoded->code_point, *c.code_point) << c.bytes;
      EXPECT_EQ(decoded->length, c.length) << c.bytes;
    } else {
      EXPECT_EQ(utf8::invalid_length(c.bytes), c.length) << c.bytes;
    }
    EXPECT_EQ(utf8::is_valid(c.bytes), c.code_point.has_value() && c.length == c.bytes.size()) << c.bytes;
  }
  EXPECT_FALSE(utf8::decode("").has_value());
  EXPECT_TRUE(utf8::is_valid(""));
}

TEST(Utf8DecodeLossy, ReplacesEachMaximalIllFormedSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8::decode_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8::decode_lossy("a\xE2\x82z\xF0\x9F"), "a" + fffd + "z" + fffd);
  EXPECT_EQ(utf8::decode_lossy("\xE0\x80\xAF"), fffd + fffd + fffd);
}

// A cut never splits a character, whatever byte the limit falls on, and keeps as much as fits.
TEST(Utf8CutAtCharacter, KeepsTheLongestWholeStart) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::size_t cut;
  };
  const std::string e_acute = "\u00e9";    // 2 bytes
  const std::string euro = "\u20ac";       // 3 bytes
  const std::string emoji = "\U0001F600";  // 4 bytes
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 5, 3},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"a" + e_acute, 2, 1},  // inside the second character
      {"a" + e_acute, 3, 3},
      {euro + euro, 4, 3},  // one byte into the second character
      {euro + euro, 5, 3},  // two bytes into it
      {emoji, 3, 0},        // nothing whole fits
      {"ab" + emoji + "c", 5, 2},
      {"ab" + emoji + "c", 6, 6},
      {"\x80\x80\x80", 2, 0},  // only continuation bytes: nothing is a boundary
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::cut_at_character(c.text, c.max_bytes), c.cut) << c.text.size() << " bytes, at most " << c.max_bytes;
    const std::size_t cut = utf8::cut_at_character(c.text, c.max_bytes);
    if (utf8::is_valid(c.text)) {
      EXPECT_TRUE(utf8::is_valid(c.text.substr(0, cut)));
    }
  }
}

TEST(Utf8WhiteSpace, IsUnicodesWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(utf8::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  // Look-alikes that are not: zero-width space and joiners, the BOM, other controls.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x200B, 0x200D, 0x2060, 0xFEFF, 0x1FFF, 0x3001}) {
    EXPECT_FALSE(utf8::is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
