// UTF-8 decoding by the well-formed byte sequences of the Unicode standard (table 3-7).
#include "base/utf8.hpp"

#include <cstdint>

namespace base::utf8 {
namespace {

// The sequence at the start of `bytes`: its code point and length when well formed, else the
// length of its maximal ill-formed subpart (at least 1) and no code point.
struct Scan {
  std::optional<char32_t> code_point;
  std::size_t length;
};

Scan scan(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {std::nullopt, i};
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {std::nullopt, i};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length};
}

}  // namespace

std::optional<Decoded> decode(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const Scan s = scan(bytes);
  if (!s.code_point) return std::nullopt;
  return Decoded{*s.code_point, s.length};
}

std::size_t invalid_length(std::string_view bytes) { return bytes.empty() ? 0 : scan(bytes).length; }

bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    // Runs of ASCII are the common case in history previews and paths.
    if (static_cast<unsigned char>(bytes[0]) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    const Scan s = scan(bytes);
    if (!s.code_point) return false;
    bytes.remove_prefix(s.length);
  }
  return true;
}

void append(std::string& out, char32_t code_point) {
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Scan s = scan(bytes);
    if (s.code_point) {
      out.append(bytes.substr(0, s.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(s.length);
  }
  return out;
}

std::size_t cut_at_character(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  // Continuation bytes are 10xxxxxx; the byte at the cut starts the first character left out.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

}  // namespace base::utf8
