// UTF-8 decoding: the well-formed sequences, and how much of an ill-formed one is skipped.
#include <gtest/gtest.h>

#include "base/utf8.hpp"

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

}  // namespace
