// Image types told by their signatures, with the near misses that must not pass.
#include "mirrel/image_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// A BMP file header ("BM", file size, two reserved words, pixel offset) and a DIB header size.
std::string bmp(std::string reserved, std::uint32_t dib_size) {
  std::string bytes = "BM\x36\0\0\0"s + reserved + "\x36\0\0\0"s;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((dib_size >> (8 * i)) & 0xFF);
  return bytes + std::string(8, '\0');
}

TEST(ImageMimeType, NamesEachTypeByItsFirstBytesAndNothingElse) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"\x89PNG\r\n\x1a\n rest"s, "image/png"},
      {"\xff\xd8\xff\xe0 JFIF"s, "image/jpeg"},
      {"\xFF\xD8\xFF\xE0rest"s, "image/jpeg"},
      {"GIF89a..."s, "image/gif"},
      {"GIF87a..."s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"II*\0\x08\0\0\0"s, "image/tiff"},
      {"MM\0*\0\0\0\x08"s, "image/tiff"},
      // BMP: each DIB header version, whatever the writer put in the reserved words.
      {std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18), "image/bmp"},
      {bmp("\0\0\0\0"s, 12), "image/bmp"},   // OS/2 1.x
      {bmp("\0\0\0\0"s, 64), "image/bmp"},   // OS/2 2.x
      {bmp("\0\0\0\0"s, 108), "image/bmp"},  // Windows 4
      {bmp("\0\0\0\0"s, 124), "image/bmp"},  // Windows 5
      {bmp("GIMP"s, 40), "image/bmp"},
      {bmp("\0\0\0\0"s, 0), std::nullopt},
      {bmp("\0\0\0\0"s, 41), std::nullopt},
      {bmp("\0\0\0\0"s, 40).substr(0, 17), std::nullopt},  // cut inside the DIB header size
      {"BM\x36\0\0\0\0\0\0\0\x36\0\0\0"s, std::nullopt},   // the file header alone
      {"BMW is a car maker"s, std::nullopt},
      {"BMW is not a bitmap"s, std::nullopt},
      // Truncated signatures and near misses.
      {"\x89PNG"s, std::nullopt},
      {"\x89PNG\r\n\x1a"s, std::nullopt},
      {"\xFF\xD8"s, std::nullopt},
      {"GIF"s, std::nullopt},
      {"GIF88a..."s, std::nullopt},
      {"RIFF\x10\0\0\0WEB"s, std::nullopt},
      {"RIFF\x10\0\0\0WAVE"s, std::nullopt},
      {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
      {"II*"s, std::nullopt},
      {"MM*\0"s, std::nullopt},
      // Text.
      {""s, std::nullopt},
      {"hello"s, std::nullopt},
      {"plain text"s, std::nullopt},
  };
  for (const auto& [bytes, mime] : cases) EXPECT_EQ(mirrel::image_mime_type(bytes), mime) << bytes;
}

}  // namespace
