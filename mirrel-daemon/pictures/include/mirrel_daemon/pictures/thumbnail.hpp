// An image's small picture for the popup's rows: decoded with gdk-pixbuf under a pixel bound,
// scaled down to fit a small square, written as PNG.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mirrel/ipc/protocol.hpp"

namespace mirrel::daemon {

/// Why an image got no picture.
enum class ThumbnailError {
  /// Not a type pictures are made of (PNG, JPEG, BMP): other decoders are left unused.
  UnsupportedType,
  /// The header claims more pixels than the bound: refused before the decoder allocates them.
  TooManyPixels,
  /// The bytes are no image of their type (cut short, damaged, hostile).
  Undecodable,
  /// The small picture could not be written as PNG, or came out longer than a picture may be.
  NotEncoded,
};

/// Whether pictures are made of images of `mime_type` at all (PNG, JPEG, BMP): the others are not
/// worth a copy of their bytes for the picture thread.
bool makes_pictures_of(std::string_view mime_type);

/// The fixed text of `error`, for the log.
std::string_view thumbnail_error_text(ThumbnailError error);

struct ThumbnailBounds {
  /// The most pixels (width times height) an image may claim to be decoded; a 32-bit RGBA
  /// decode of this many takes 160 MB at most, once, on the picture thread.
  std::uint64_t most_pixels = 40'000'000;
  /// The longest side of the picture; a smaller image keeps its size.
  std::uint32_t side = ipc::protocol::kThumbnailSide;
};

/// The PNG bytes of `image`'s picture, scaled to fit `bounds.side` keeping its aspect; or why
/// there is none. Thread-safe: each call has its own decoder. The decoder's own message, if any,
/// goes to `detail`.
std::expected<std::string, ThumbnailError> make_thumbnail(std::string_view mime_type, std::string_view image,
                                                          ThumbnailBounds bounds, std::string* detail = nullptr);

}  // namespace mirrel::daemon
