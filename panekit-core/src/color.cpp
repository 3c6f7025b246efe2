// Hexadecimal colour parsing.
#include "panekit_core/color.hpp"

#include <fmt/format.h>

#include <optional>

namespace panekit_core {
namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;  // also every byte of a multi-byte UTF-8 character
}

std::optional<int> hex_pair(std::string_view s, std::size_t at) {
  auto hi = hex_digit(s[at]);
  auto lo = hex_digit(s[at + 1]);
  if (!hi || !lo) return std::nullopt;
  return *hi * 16 + *lo;
}

}  // namespace

std::string ColorError::debug() const {
  std::string_view name;
  switch (kind) {
    case Kind::InvalidHex: name = "InvalidHex"; break;
    case Kind::InvalidRgb: name = "InvalidRgb"; break;
    case Kind::UnknownName: name = "UnknownName"; break;
  }
  return fmt::format("{}(\"{}\")", name, text);
}

std::expected<Color, ColorError> Color::from_hex(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  auto invalid = [&] { return std::unexpected(ColorError{ColorError::Kind::InvalidHex, std::string(s)}); };

  if (s.size() == 3) {
    double c[3];
    for (std::size_t i = 0; i < 3; ++i) {
      auto d = hex_digit(s[i]);
      if (!d) return invalid();
      c[i] = (*d * 17) / 255.0;
    }
    return Color{c[0], c[1], c[2], 1.0};
  }
  if (s.size() == 6 || s.size() == 8) {
    double c[4] = {0.0, 0.0, 0.0, 1.0};
    for (std::size_t i = 0; i < s.size() / 2; ++i) {
      auto v = hex_pair(s, i * 2);
      if (!v) return invalid();
      c[i] = *v / 255.0;
    }
    return Color{c[0], c[1], c[2], c[3]};
  }
  return invalid();
}

}  // namespace panekit_core
