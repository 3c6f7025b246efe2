// Texts quoted for diagnostics, so that what is hard to see or not text at all is spelled out.
#pragma once

#include <string>
#include <string_view>

namespace base {

/// Whether a single quote in the text is escaped too (as in a quoted path) or kept.
enum class SingleQuote { Kept, Escaped };

/// `text` between double quotes, with a backslash before `"` and `\` (and `'` when asked);
/// newline, carriage return, tab and NUL as \n \r \t \0; other non-printable and
/// grapheme-extending characters as \u{hex} (lower case); bytes that are not UTF-8 as \xHH.
std::string debug_quoted(std::string_view text, SingleQuote single_quote = SingleQuote::Kept);

/// The Unicode Grapheme_Extend property: Mn, Me and Other_Grapheme_Extend (Unicode 15.0).
bool is_grapheme_extend(char32_t c);

}  // namespace base
