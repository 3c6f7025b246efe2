// Pictures of one-colour images of each type, read back pixel by pixel; images that are broken,
// of a type pictures are not made of, or that claim more pixels than the bound; and the thread
// that makes them beside the loop, with its bounded queue.
#include "mirrel_daemon/pictures/thumbnail.hpp"

#include <poll.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/c_owner.hpp"
#include "mirrel_daemon/pictures/thumbnail_worker.hpp"

namespace mirrel::daemon {
namespace {

using PixbufPtr = std::unique_ptr<GdkPixbuf, base::CDeleter<g_object_unref>>;

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// A `width` x `height` image of one colour, encoded as `format` ("png", "jpeg", "bmp").
std::string one_colour(const char* format, int width, int height, Rgb colour) {
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  gdk_pixbuf_fill(pixbuf.get(), (static_cast<guint32>(colour.r) << 24) | (static_cast<guint32>(colour.g) << 16) |
                                    (static_cast<guint32>(colour.b) << 8) | 0xffu);
  gchar* bytes = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &bytes, &size, format, nullptr, nullptr));
  std::string encoded(bytes, size);
  g_free(bytes);
  return encoded;
}

PixbufPtr decoded_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  PixbufPtr owned(pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
  g_object_unref(loader);
  return owned;
}

// The number of pixels further than `tolerance` from `colour` in any channel.
int off_colour(const GdkPixbuf* pixbuf, Rgb colour, int tolerance) {
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int off = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (std::abs(p[0] - colour.r) > tolerance || std::abs(p[1] - colour.g) > tolerance ||
          std::abs(p[2] - colour.b) > tolerance) {
        ++off;
      }
    }
  }
  return off;
}

// A PNG whose header is whole and true to its checksum but claims `width` x `height` pixels, with
// one byte of image data after it.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  const auto crc32 = [](std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
  };
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto chunk = [&](std::string_view type, const std::string& data) {
    const std::string body = std::string(type) + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
  };
  // 8-bit RGBA, deflate, no filter method beyond the standard, not interlaced.
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "x") + chunk("IEND", "");
}

TEST(Thumbnail, OneColourImagesOfEachTypeAreScaledToFitKeepingTheirAspect) {
  struct Case {
    const char* name;
    const char* mime_type;
    std::string image;
    int width;
    int height;
    Rgb colour;
    int tolerance;  // JPEG is lossy
  };
  const Case cases[] = {
      {"a small PNG keeps its size", "image/png", one_colour("png", 40, 30, {255, 0, 0}), 40, 30, {255, 0, 0}, 0},
      {"a wide PNG", "image/png", one_colour("png", 300, 150, {0, 255, 0}), 64, 32, {0, 255, 0}, 0},
      {"a tall PNG", "image/png", one_colour("png", 20, 200, {0, 0, 255}), 6, 64, {0, 0, 255}, 0},
      {"a thin line stays a pixel high", "image/png", one_colour("png", 1000, 2, {9, 9, 9}), 64, 1, {9, 9, 9}, 0},
      {"a JPEG", "image/jpeg", one_colour("jpeg", 256, 256, {200, 40, 40}), 64, 64, {200, 40, 40}, 8},
      {"a BMP", "image/bmp", one_colour("bmp", 128, 64, {10, 120, 250}), 64, 32, {10, 120, 250}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = make_thumbnail(c.mime_type, c.image, ThumbnailBounds{});
    ASSERT_TRUE(png.has_value()) << thumbnail_error_text(png.error());
    EXPECT_EQ(png->rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    auto picture = decoded_png(*png);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture.get()), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(picture.get()), c.height);
    EXPECT_EQ(off_colour(picture.get(), c.colour, c.tolerance), 0);
  }
}

TEST(Thumbnail, BrokenForeignAndOversizedImagesGetNoPicture) {
  const std::string png = one_colour("png", 40, 30, {255, 0, 0});
  struct Case {
    const char* name;
    const char* mime_type;
    std::string image;
    ThumbnailError error;
  };
  const Case cases[] = {
      {"cut short inside its pixels", "image/png", png.substr(0, 45), ThumbnailError::Undecodable},
      {"a signature and noise", "image/png", png.substr(0, 8) + std::string(200, '\x5a'), ThumbnailError::Undecodable},
      {"bytes of another type", "image/jpeg", png, ThumbnailError::Undecodable},
      {"empty", "image/png", "", ThumbnailError::UnsupportedType},
      {"a type no picture is made of", "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>",
       ThumbnailError::UnsupportedType},
      {"a tiny file claiming 100000 x 100000", "image/png", png_claiming(100'000, 100'000),
       ThumbnailError::TooManyPixels},
      {"a tiny file claiming 8000 x 6000", "image/png", png_claiming(8000, 6000), ThumbnailError::TooManyPixels},
      // libpng's own header check refuses this one first.
      {"a tiny file claiming 2^31-1 x 1", "image/png", png_claiming(0x7fffffff, 1), ThumbnailError::Undecodable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string detail;
    auto made = make_thumbnail(c.mime_type, c.image, ThumbnailBounds{}, &detail);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), c.error) << thumbnail_error_text(made.error()) << ": " << detail;
  }
  EXPECT_TRUE(makes_pictures_of("image/png"));
  EXPECT_FALSE(makes_pictures_of("image/svg+xml"));
  // The bound is the caller's: the same image under a lower one is refused at its header.
  auto bounded = make_thumbnail("image/png", png, ThumbnailBounds{.most_pixels = 40 * 30 - 1});
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error(), ThumbnailError::TooManyPixels);
}

// Pictures come back through the thread, each under its id, broken images among them; more than
// the bound waiting are refused rather than queued.
TEST(ThumbnailWorker, MakesPicturesBesideTheCallerAndBoundsWhatWaits) {
  auto worker = ThumbnailWorker::start();
  ASSERT_TRUE(worker.has_value()) << worker.error().message();
  const std::string png = one_colour("png", 200, 100, {255, 0, 0});
  ASSERT_TRUE((*worker)->submit(1, "image/png", png));
  ASSERT_TRUE((*worker)->submit(2, "image/png", "\x89PNG broken"));
  std::vector<ThumbnailWorker::Made> made;
  while (made.size() < 2) {
    pollfd ready{(*worker)->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, -1), 1);
    for (auto& m : (*worker)->take()) made.push_back(std::move(m));
  }
  ASSERT_EQ(made[0].id, 1u);
  ASSERT_TRUE(made[0].png.has_value());
  EXPECT_EQ(gdk_pixbuf_get_width(decoded_png(*made[0].png).get()), 64);
  EXPECT_EQ(made[1].id, 2u);
  EXPECT_FALSE(made[1].png.has_value());

  // Nothing taken: what waits, made or not, fills the bound.
  std::size_t accepted = 0;
  for (std::uint64_t id = 10; id < 10 + 2 * kMostPendingThumbnails; ++id)
    accepted += (*worker)->submit(id, "image/png", png);
  EXPECT_EQ(accepted, kMostPendingThumbnails);
  // Dropped with work queued: the thread stops and is joined.
  worker->reset();
}

}  // namespace
}  // namespace mirrel::daemon
