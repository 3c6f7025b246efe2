// UTF-8 decoding by the well-formed byte sequences of the Unicode standard (table 3-7).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

/// One decoded code point and the number of bytes it took.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

/// Decodes the well-formed sequence at the start of `bytes` (no overlongs, no surrogates, nothing
/// above U+10FFFF); nothing when the bytes there do not form one.
std::optional<Decoded> decode(std::string_view bytes);

/// The length of the ill-formed bytes at the start of `bytes`: its maximal subpart, at least 1,
/// which one replacement character stands for. Call only where `decode` gave nothing.
std::size_t invalid_length(std::string_view bytes);

/// True when the whole text is well-formed UTF-8.
bool is_valid(std::string_view bytes);

/// Appends the UTF-8 form of `code_point` (at most U+10FFFF, not a surrogate) to `out`.
void append(std::string& out, char32_t code_point);

/// `bytes` with each maximal ill-formed subpart replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

/// Where to cut `text` to keep at most `max_bytes` of it without splitting a character: the
/// largest length up to `max_bytes` that does not end before a continuation byte. The whole
/// length when `text` is no longer than `max_bytes`.
std::size_t cut_at_character(std::string_view text, std::size_t max_bytes);

/// True for the code points of Unicode's White_Space property (tab, line breaks, NBSP, U+2028,
/// U+3000, ...).
bool is_white_space(char32_t code_point);

}  // namespace base::utf8
