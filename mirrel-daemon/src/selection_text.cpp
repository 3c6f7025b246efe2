// UTF-8 repair and Latin-1 decoding for selection text.
#include "selection_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mirrel::daemon {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed sequence at `i`, or 0; `*subpart` is then the length of the
// maximal ill-formed subpart there (at least 1). The allowed second-byte ranges exclude
// overlongs (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
std::size_t sequence_length(const unsigned char* s, std::size_t size, std::size_t i, std::size_t* subpart) {
  const unsigned char lead = s[i];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *subpart = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < length && i + k < size; ++k) {
    const unsigned char c = s[i + k];
    const bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
  }
  if (k == length) return length;
  *subpart = k;
  return 0;
}

// The offset of the first ill-formed byte, or `size`; plain ASCII is skipped eight bytes at a time.
std::size_t first_invalid(const unsigned char* s, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t subpart = 0;
    const std::size_t length = sequence_length(s, size, i, &subpart);
    if (length == 0) return i;
    i += length;
  }
  return size;
}

}  // namespace

std::string utf8_with_replacements(std::string bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t bad = first_invalid(s, size);
  if (bad == size) return bytes;

  std::string out;
  out.reserve(size + size / 8 + kReplacement.size());
  std::size_t i = 0;
  for (;;) {
    out.append(bytes, i, bad - i);
    if (bad == size) return out;
    std::size_t subpart = 1;
    sequence_length(s, size, bad, &subpart);
    out.append(kReplacement);
    i = bad + subpart;
    bad = i + first_invalid(s + i, size - i);
  }
}

std::string utf8_from_latin1(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace mirrel::daemon
