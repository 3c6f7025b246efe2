// Checking a client's image type: its grammar, its length, and the image's own signature.
#include "mirrel_daemon/content/image_type.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/debug_quote.hpp"
#include "mirrel/image_type.hpp"

namespace mirrel::daemon {
namespace {

// RFC 6838 restricted-name: a letter or digit, then letters, digits and !#$&-^_.+
bool is_name_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (first) return false;
  constexpr std::string_view others = "!#$&-^_.+";
  return others.find(c) != std::string_view::npos;
}

bool is_restricted_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!is_name_char(name[i], i == 0)) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// Names programs use besides the registered ones.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases{{
    {"jpg", "jpeg"},
    {"pjpeg", "jpeg"},
    {"x-bmp", "bmp"},
    {"x-ms-bmp", "bmp"},
    {"x-png", "png"},
}};

}  // namespace

std::expected<std::string, std::string> checked_image_type(std::string_view type, std::string_view bytes) {
  // The length first: nothing longer is ever quoted back, so a refusal stays short too.
  if (type.size() > kMaxImageTypeLength) {
    return std::unexpected(
        fmt::format("image type too long: {} bytes (the limit is {})", type.size(), kMaxImageTypeLength));
  }
  const auto slash = type.find('/');
  if (slash == std::string_view::npos || !is_restricted_name(type.substr(0, slash)) ||
      !is_restricted_name(type.substr(slash + 1))) {
    return std::unexpected(fmt::format("not a media type: {}", base::debug_quoted(type)));
  }
  if (lower(type.substr(0, slash)) != "image") {
    return std::unexpected(fmt::format("not an image type: {}", base::debug_quoted(type)));
  }
  std::string subtype = lower(type.substr(slash + 1));
  for (const auto& [alias, name] : kAliases) {
    if (subtype == alias) subtype = name;
  }
  const std::string canonical = "image/" + subtype;
  const auto found = mirrel::image_mime_type(bytes);
  if (!found) return std::unexpected("the data is not a PNG, JPEG, GIF, WebP, BMP or TIFF image");
  if (*found != canonical) {
    return std::unexpected(fmt::format("the data is {}, not {}", *found, base::debug_quoted(type)));
  }
  return canonical;
}

}  // namespace mirrel::daemon
