// Telling an encoded image's type by its first bytes, as the command line and the daemon both do.
#pragma once

#include <optional>
#include <string_view>

namespace mirrel {

/// The MIME type of the image `bytes` start with: image/png, image/jpeg, image/gif, image/webp,
/// image/bmp or image/tiff; nothing for anything else, a header cut short included.
std::optional<std::string_view> image_mime_type(std::string_view bytes);

}  // namespace mirrel
