// Quoting of texts for diagnostics.
#include "base/debug_quote.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/utf8.hpp"

namespace base {
namespace {

// Other_Grapheme_Extend of the Unicode Character Database (PropList.txt, Unicode 15.0, the version
// of Debian 12's glib): spacing marks, a format character, tag characters and two modifier
// letters that extend a grapheme as Mn and Me do.
constexpr std::pair<char32_t, char32_t> kOtherGraphemeExtend[] = {
    {0x09BE, 0x09BE},   {0x09D7, 0x09D7},   {0x0B3E, 0x0B3E},   {0x0B57, 0x0B57},   {0x0BBE, 0x0BBE},
    {0x0BD7, 0x0BD7},   {0x0CC2, 0x0CC2},   {0x0CD5, 0x0CD6},   {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},
    {0x0DCF, 0x0DCF},   {0x0DDF, 0x0DDF},   {0x1B35, 0x1B35},   {0x200C, 0x200C},   {0x302E, 0x302F},
    {0xFF9E, 0xFF9F},   {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD},
    {0x115AF, 0x115AF}, {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172}, {0xE0020, 0xE007F},
};

}  // namespace

bool is_grapheme_extend(char32_t c) {
  const GUnicodeType type = g_unichar_type(c);
  if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_ENCLOSING_MARK) return true;
  return std::any_of(std::begin(kOtherGraphemeExtend), std::end(kOtherGraphemeExtend),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

std::string debug_quoted(std::string_view text, SingleQuote single_quote) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto decoded = utf8::decode(text);
    if (!decoded) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->code_point;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '\'': out += single_quote == SingleQuote::Escaped ? "\\'" : "'"; break;
      default:
        if (!g_unichar_isprint(c) || is_grapheme_extend(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text.substr(0, decoded->length));
        }
    }
    text.remove_prefix(decoded->length);
  }
  out += '"';
  return out;
}

}  // namespace base
