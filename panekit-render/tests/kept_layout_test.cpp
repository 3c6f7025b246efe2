// Layouts kept between operations and frames: a kept layout must never show a stale colour,
// size or text, and what measuring reports must match what drawing lays out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "pixels.hpp"

using panekit_core::Color;
using panekit_render::Renderer;
using panekit_render::TextStyle;
using render_test::make_renderer;
using render_test::Pixels;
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

// A text drawn again is composited through its kept glyph coverage. The pixels must be those of
// pango drawing the glyphs one by one onto the same background: over a highlight band and the
// plain background, in a translucent colour, ellipsized, and at a fraction of a pixel (drawn
// straight). Glyphs whose antialiased edges overlap may round one step apart.
struct CoverageCase {
  const char* name;
  std::string text;
  double x;
  double y;
  Color color;
  std::optional<std::int32_t> max_width;
};

TEST(KeptLayouts, DrawingFromKeptCoverageMatchesDrawingGlyphByGlyph) {
  const CoverageCase cases[] = {
      {"plain", "Search: kept glyphs", 8, 6, Color{0.8, 0.84, 0.96, 1}, std::nullopt},
      {"accents and ligatures", "Äffin fluß — ÉTÉ", 3, 2, Color{0.95, 0.55, 0.66, 1}, std::nullopt},
      {"translucent", "half there", 10, 9, Color{1, 1, 1, 0.5}, std::nullopt},
      {"ellipsized", "a preview far too long to fit the row it is drawn in", 4, 4, Color{1, 1, 1, 1}, 150},
      {"two lines", "first\nsecond", 6, 1, Color{0.6, 0.9, 0.6, 1}, std::nullopt},
      {"fraction of a pixel", "between pixels", 7.5, 3.25, Color{1, 1, 1, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    TextStyle style = style_in(c.color, 13);
    style.max_width = c.max_width;
    style.ellipsize = c.max_width.has_value();
    const auto background = [](Renderer& r) {
      ASSERT_TRUE(r.clear());
      ASSERT_TRUE(r.fill_rect({0, 12, 120, 14}, Color{0.27, 0.28, 0.35, 1}));
    };

    Renderer kept = make_renderer(260, 60);
    for (int frame = 0; frame < 2; ++frame) {  // the first draw makes the coverage, the second reuses it
      background(kept);
      ASSERT_TRUE(kept.text(c.text, c.x, c.y, style));
      kept.flush();
    }
    const Pixels got = read(kept);

    Renderer direct = make_renderer(260, 60);
    background(direct);
    {
      auto cr = direct.context();
      ASSERT_TRUE(cr);
      auto layout = panekit_render::TextRenderer::create_layout(cr->get(), c.text, style);
      cairo_set_source_rgba(cr->get(), c.color.r, c.color.g, c.color.b, c.color.a);
      cairo_move_to(cr->get(), c.x, c.y);
      pango_cairo_show_layout(cr->get(), layout.get());
    }
    const Pixels want = read(direct);

    int inked = 0;
    int largest_step = 0;
    for (int y = 0; y < want.height; ++y) {
      for (int x = 0; x < want.width; ++x) {
        const std::uint32_t a = got.at(x, y);
        const std::uint32_t b = want.at(x, y);
        for (int shift = 0; shift < 32; shift += 8) {
          largest_step = std::max(
              largest_step, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
        }
      }
    }
    Renderer blank = make_renderer(260, 60);
    background(blank);
    const Pixels empty = read(blank);
    for (int y = 0; y < want.height; ++y) {
      for (int x = 0; x < want.width; ++x) inked += want.at(x, y) != empty.at(x, y);
    }
    EXPECT_GT(inked, 20) << c.name;
    EXPECT_LE(largest_step, 1) << c.name;
  }
}

}  // namespace
