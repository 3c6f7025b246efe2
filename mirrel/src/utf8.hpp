// UTF-8 validation and decoding used where bytes from outside become text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mirrel::utf8 {

/// One decoded code point and the number of bytes it took.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

/// Decodes the well-formed UTF-8 sequence at the start of `bytes` (no overlongs, no surrogates,
/// nothing above U+10FFFF); nothing when the first byte does not start one.
std::optional<Decoded> decode(std::string_view bytes);

/// True when the whole text is well-formed UTF-8.
bool is_valid(std::string_view bytes);

}  // namespace mirrel::utf8
