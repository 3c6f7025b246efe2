// The copied contents: exact text sizes, and a PNG that a real decoder accepts.
#include "clipboard/sample_content.hpp"

#include <cairo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace clipboard_bench {
namespace {

TEST(FillerText, HasExactlyTheSizeAskedAndStartsWithItsLabel) {
  for (const std::size_t size : {std::size_t{20}, std::size_t{100}, std::size_t{1} << 20}) {
    const std::string text = filler_text("capture 3 14", size);
    EXPECT_EQ(text.size(), size);
    EXPECT_TRUE(text.starts_with("capture 3 14 "));
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); }));
  }
  EXPECT_NE(filler_text("burst 1 2", 100), filler_text("burst 1 3", 100));
}

struct PngReader {
  const std::string* png;
  std::size_t at = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->png->size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->png->data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

TEST(NoisePng, DecodesToItsSizeWithLibpngAndStaysUncompressed) {
  const std::string png = noise_png(300, 200, 7);
  // Stored blocks: the pixels plus a filter byte per row, and a little framing.
  EXPECT_GT(png.size(), 300u * 200u * 3u);
  EXPECT_LT(png.size(), 300u * 200u * 3u + 4096u);
  PngReader reader{&png};
  // libpng checks every chunk's CRC and zlib's Adler-32 on the way.
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_png, &reader);
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(surface), 300);
  EXPECT_EQ(cairo_image_surface_get_height(surface), 200);
  cairo_surface_destroy(surface);
}

TEST(NoisePng, DiffersWithTheSeed) { EXPECT_NE(noise_png(16, 16, 1), noise_png(16, 16, 2)); }

}  // namespace
}  // namespace clipboard_bench
