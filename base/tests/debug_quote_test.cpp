// Quoted diagnostic strings, and the grapheme-extending characters they spell out.
#include "base/debug_quote.hpp"

#include <gtest/gtest.h>

namespace {

using base::debug_quoted;
using base::SingleQuote;

TEST(DebugQuoted, SpellsOutWhatCannotBeSeenAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "\"plain text\""},
      {"it's \"x\" \\", "\"it's \\\"x\\\" \\\\\""},
      {std::string("n\nr\rt\t", 6) + '\0', "\"n\\nr\\rt\\t\\0\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"e\xcc\x81", "\"e\\u{301}\""},         // a combining mark on its own line would join the quote
      {"zw\xe2\x80\x8b", "\"zw\\u{200b}\""},  // zero width space: a format character
      {"bad\xff", "\"bad\\xFF\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quoted(text), quoted) << quoted;
  EXPECT_EQ(debug_quoted("it's", SingleQuote::Escaped), "\"it\\'s\"");
}

TEST(GraphemeExtend, HoldsMarksAndTheOtherExtendersButNoSpacingMarkBesides) {
  for (char32_t c : {0x0301u, 0x20DDu, 0x09BEu, 0x0CD6u, 0x200Cu, 0x302Fu, 0xFF9Fu, 0x1D172u, 0xE0020u, 0xE007Fu}) {
    EXPECT_TRUE(base::is_grapheme_extend(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {0x61u, 0xE9u, 0x093Eu, 0x0CD7u, 0x200Du, 0xFF9Du, 0x1D173u, 0xE0080u}) {
    EXPECT_FALSE(base::is_grapheme_extend(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
