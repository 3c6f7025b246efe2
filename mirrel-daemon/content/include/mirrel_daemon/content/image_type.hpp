// The media type a `copy_image` request names, checked before anything is taken or stored.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace mirrel::daemon {

/// The longest image type accepted: a media type's type or subtype name has at most 127
/// characters, and every real image type is far shorter.
inline constexpr std::size_t kMaxImageTypeLength = 127;

/// The type under which `bytes` are kept when `type` names them truly: at most
/// `kMaxImageTypeLength` bytes of the media-type grammar, "image/" and a subtype (no parameters,
/// no white space or control characters), and the bytes start as that kind of image does (PNG,
/// JPEG, GIF, WebP, BMP, TIFF; common aliases such as image/jpg accepted). Returns the canonical
/// lower-case type, or the reason for the refusal, which quotes at most a bounded, escaped type.
std::expected<std::string, std::string> checked_image_type(std::string_view type, std::string_view bytes);

}  // namespace mirrel::daemon
