// RGBA colour values and their hexadecimal parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace panekit_core {

/// Why a colour text was refused; carries the offending text.
struct ColorError {
  enum class Kind { InvalidHex, InvalidRgb, UnknownName };
  Kind kind;
  std::string text;

  /// Variant name and the quoted text, e.g. `InvalidHex("12345")`.
  std::string debug() const;
  friend bool operator==(const ColorError&, const ColorError&) = default;
};

/// A straight (not premultiplied) colour, each component from 0.0 to 1.0.
struct Color {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 0.0;

  /// Parses "#rgb", "#rrggbb" or "#rrggbbaa" after removing any number of leading '#'.
  /// Fails with `InvalidHex` carrying the text without its leading '#'.
  static std::expected<Color, ColorError> from_hex(std::string_view text);

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace panekit_core
