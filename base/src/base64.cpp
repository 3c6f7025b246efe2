// Table-driven base64: whole groups of three bytes and four characters at a time into an output
// sized up front, fast enough for images of tens of megabytes.
#include "base/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace base {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3F];
    o[2] = kAlphabet[(v >> 6) & 0x3F];
    o[3] = kAlphabet[v & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3F];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 0x3F];
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected(fmt::format("base64 text of {} characters is not a multiple of 4 long", text.size()));
  }
  // Up to two '=' at the very end; anywhere else one is an error like any other character.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;
  std::string out(text.size() / 4 * 3 - padding, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());

  const auto bad = [&](std::size_t at) -> std::unexpected<std::string> {
    if (text[at] == '=') return std::unexpected(fmt::format("misplaced base64 padding at offset {}", at));
    return std::unexpected(fmt::format("invalid base64 character {} at offset {}", describe(text[at]), at));
  };

  const std::size_t full = padding > 0 ? text.size() - 4 : text.size();
  std::size_t i = 0;
  for (; i < full; i += 4, o += 3) {
    const std::uint8_t a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]], d = kValues[in[i + 3]];
    // Valid values fit in six bits; kInvalid sets the top two.
    if (((a | b | c | d) & 0xC0) != 0) {
      for (std::size_t k = i;; ++k) {
        if (kValues[in[k]] == kInvalid) return bad(k);
      }
    }
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<unsigned char>(v >> 16);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v);
  }
  if (padding > 0) {
    std::uint32_t v = 0;
    for (std::size_t k = i; k < data_chars; ++k) {
      if (kValues[in[k]] == kInvalid) return bad(k);
      v = (v << 6) | kValues[in[k]];
    }
    if (padding == 2) {
      o[0] = static_cast<unsigned char>(v >> 4);
    } else {
      o[0] = static_cast<unsigned char>(v >> 10);
      o[1] = static_cast<unsigned char>(v >> 2);
    }
  }
  return out;
}

}  // namespace base
