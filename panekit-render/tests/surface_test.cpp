// The ARGB32 surface: creation, clearing with the source operator and copying out the pixels.
#include "panekit_render/surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "pixels.hpp"

using panekit_core::Color;
using panekit_render::RenderError;
using panekit_render::Surface;

namespace {

bool all_zero(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(Surface, AFrameSizedSurfaceIsTransparentAndCopiesOutStrideTimesHeightBytes) {
  auto surface = Surface::create(600, 420);
  ASSERT_TRUE(surface) << surface.error().debug();
  EXPECT_EQ(surface->width(), 600u);
  EXPECT_EQ(surface->height(), 420u);
  EXPECT_EQ(surface->stride(), 600 * 4);
  auto data = surface->data();
  ASSERT_TRUE(data) << data.error().debug();
  EXPECT_EQ(data->size(), 1'008'000u);
  EXPECT_TRUE(all_zero(*data));
}

TEST(Surface, SizesCairoCannotHoldAreRefusedWithTheCairoStatus) {
  constexpr auto huge = std::numeric_limits<std::uint32_t>::max();
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{40000, 10}, {10, 40000}, {huge, 1}, {1, huge}};
  for (const auto& [w, h] : sizes) {
    auto surface = Surface::create(w, h);
    ASSERT_FALSE(surface) << w << "x" << h;
    EXPECT_EQ(surface.error(), RenderError::cairo(CAIRO_STATUS_INVALID_SIZE)) << surface.error().debug();
  }
}

TEST(Surface, DataIsRefusedWhileAContextIsHeldAndGivenAfterItIsReleased) {
  auto surface = Surface::create(8, 8);
  ASSERT_TRUE(surface);
  {
    auto cr = surface->context();
    ASSERT_TRUE(cr) << cr.error().debug();
    auto refused = surface->data();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RenderError::surface_creation_failed());
  }
  auto data = surface->data();
  ASSERT_TRUE(data) << data.error().debug();
  EXPECT_EQ(data->size(), 8u * 4u * 8u);
}

TEST(Surface, ClearWithATransparentColourReplacesEarlierDrawing) {
  auto surface = Surface::create(16, 16);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->clear(Color{0.2, 0.4, 0.6, 1.0}));
  EXPECT_FALSE(all_zero(render_test::read(*surface).bytes));

  ASSERT_TRUE(surface->clear(Color{1.0, 1.0, 1.0, 0.0}));
  EXPECT_TRUE(all_zero(render_test::read(*surface).bytes));
}

TEST(Surface, ClearSetsEveryPixelToThePremultipliedColour) {
  struct Case {
    Color color;
    std::uint32_t word;
  };
  const Case cases[] = {
      {{1.0, 0.0, 0.0, 1.0}, 0xFFFF0000u},
      {{0.0, 0.0, 1.0, 1.0}, 0xFF0000FFu},
      {{1.0, 1.0, 1.0, 0.0}, 0x00000000u},
      {{1.0, 1.0, 1.0, 1.0}, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    auto surface = Surface::create(5, 3);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->clear(c.color));
    const auto pixels = render_test::read(*surface);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(pixels.at(x, y), c.word) << x << "," << y;
    }
  }
  // Half-transparent white is stored premultiplied: every channel at about half.
  auto surface = Surface::create(1, 1);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(surface->clear(Color{1.0, 1.0, 1.0, 0.5}));
  const std::uint32_t word = render_test::read(*surface).at(0, 0);
  for (int shift : {0, 8, 16, 24}) {
    const auto channel = static_cast<int>((word >> shift) & 0xFF);
    EXPECT_NEAR(channel, 128, 1) << shift;
  }
}

TEST(Surface, MovingTheOwnerKeepsOneReference) {
  auto surface = Surface::create(4, 4);
  ASSERT_TRUE(surface);
  Surface moved = std::move(*surface);
  ASSERT_NE(moved.raw(), nullptr);
  EXPECT_EQ(cairo_surface_get_reference_count(moved.raw()), 1u);
  EXPECT_TRUE(moved.data());
}

}  // namespace
