// Layouts kept between operations and frames: a kept layout must never show a stale colour,
// size or text, and what measuring reports must match what drawing lays out.
#include <gtest/gtest.h>

#include <cstdint>

#include "pixels.hpp"

using panekit_core::Color;
using panekit_render::Renderer;
using panekit_render::TextStyle;
using render_test::make_renderer;
using render_test::read;

namespace {

// The number of pixels whose red, green or blue channel is at least 0x80 in the given channel.
int count_channel(Renderer& renderer, int shift) {
  const auto pixels = read(renderer);
  int count = 0;
  for (std::uint32_t y = 0; y < renderer.surface().height(); ++y) {
    for (std::uint32_t x = 0; x < renderer.surface().width(); ++x) {
      if (((pixels.at(x, y) >> shift) & 0xff) >= 0x80) ++count;
    }
  }
  return count;
}

TextStyle style_in(Color color, double size = 20) {
  TextStyle style;
  style.color = color;
  style.size = size;
  return style;
}

TEST(KeptLayouts, TheSameTextInAnotherColourIsDrawnInThatColour) {
  Renderer renderer = make_renderer(200, 60);
  const Color red{1, 0, 0, 1};
  const Color blue{0, 0, 1, 1};
  ASSERT_TRUE(renderer.text("Wm", 5, 5, style_in(red)));
  renderer.flush();
  EXPECT_GT(count_channel(renderer, 16), 0);

  ASSERT_TRUE(renderer.clear());
  ASSERT_TRUE(renderer.text("Wm", 5, 5, style_in(blue)));
  renderer.flush();
  EXPECT_EQ(count_channel(renderer, 16), 0) << "no red left from the first drawing";
  EXPECT_GT(count_channel(renderer, 0), 0);
}

TEST(KeptLayouts, MeasurementsFollowTextAndSizeAcrossFrames) {
  Renderer renderer = make_renderer(400, 100);
  const Color white{1, 1, 1, 1};
  const auto small = renderer.measure_text("query", style_in(white, 10));
  const auto large = renderer.measure_text("query", style_in(white, 20));
  const auto longer = renderer.measure_text("query text", style_in(white, 10));
  ASSERT_TRUE(small && large && longer);
  EXPECT_LT(small->first, large->first);
  EXPECT_LT(small->first, longer->first);
  // Frames come and go; the same text and style measure the same, kept or made anew.
  for (int frame = 0; frame < 4; ++frame) {
    auto again = renderer.measure_text(frame % 2 ? "query" : "other", style_in(white, 10));
    ASSERT_TRUE(again);
    if (frame % 2) {
      EXPECT_EQ(*again, *small);
    }
    renderer.flush();
  }
  EXPECT_EQ(*renderer.measure_text("query", style_in(white, 10)), *small);
}

TEST(KeptLayouts, ManyDistinctTextsWithoutAFrameEndStillMeasure) {
  Renderer renderer = make_renderer(100, 40);
  const Color white{1, 1, 1, 1};
  for (int i = 0; i < 1200; ++i) {
    auto size = renderer.measure_text(std::to_string(i), style_in(white, 10));
    ASSERT_TRUE(size);
    EXPECT_GT(size->first, 0);
  }
}

}  // namespace
