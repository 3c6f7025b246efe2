// Image signatures: the magic numbers each format's files open with.
#include "mirrel/image_type.hpp"

#include <cstdint>

namespace mirrel {

namespace {

using namespace std::string_view_literals;

std::uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// "BM" alone starts too many texts. After the 14-byte file header comes the DIB header, whose
// first field is its own size, one of those its versions define (OS/2 1.x and 2.x, Windows 3 to
// 5): a decoder needs it to read anything further. The file header's two reserved words are
// not checked: they belong to the writing program and need not be zero.
bool is_bmp(std::string_view bytes) {
  if (bytes.size() < 18 || !bytes.starts_with("BM"sv)) return false;
  switch (little_endian_32(bytes, 14)) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124: return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string_view> image_mime_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return "image/webp";
  if (bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv)) return "image/tiff";
  if (is_bmp(bytes)) return "image/bmp";
  return std::nullopt;
}

}  // namespace mirrel
