// Text styles, the layout routine, and drawing and measuring text on the renderer.
#include "panekit_render/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pixels.hpp"

using panekit_core::Color;
using panekit_render::LayoutPtr;
using panekit_render::Renderer;
using panekit_render::TextAlignment;
using panekit_render::TextRenderer;
using panekit_render::TextStyle;
using render_test::make_renderer;
using render_test::Pixels;
using render_test::read;

namespace {

constexpr auto kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto kInt32Min = std::numeric_limits<std::int32_t>::min();
const char* const kLongText = "The quick brown fox jumps over the lazy dog, twice over";

TEST(TextStyle, DefaultsAndTheFamilyBuilder) {
  const TextStyle style;
  EXPECT_EQ(style.family, "sans-serif");
  EXPECT_EQ(style.size, 14.0);
  EXPECT_EQ(style.color, (Color{1.0, 1.0, 1.0, 1.0}));
  EXPECT_FALSE(style.max_width.has_value());
  EXPECT_FALSE(style.ellipsize);
  EXPECT_FALSE(style.wrap);
  EXPECT_EQ(style.alignment, TextAlignment::Left);

  const TextStyle mono = TextStyle{}.font_family("monospace");
  TextStyle expected;
  expected.family = "monospace";
  EXPECT_EQ(mono, expected);

  // On a named style the builder returns a changed copy.
  const TextStyle copy = style.font_family("serif");
  EXPECT_EQ(copy.family, "serif");
  EXPECT_EQ(style.family, "sans-serif");
}

TEST(TextSize, PointsBecomePangoUnitsTruncatedAndSaturated) {
  const std::pair<double, std::int32_t> cases[] = {
      {14.0, 14336},
      {10.5, 10752},
      {11.2, 11468},
      {0.0, 0},
      {-1.5, -1536},
      {-0.0009, 0},  // truncation toward zero, not down
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e12, kInt32Max},
      {-1e12, kInt32Min},
      {std::numeric_limits<double>::infinity(), kInt32Max},
      {-std::numeric_limits<double>::infinity(), kInt32Min},
  };
  for (const auto& [points, units] : cases) EXPECT_EQ(panekit_render::pango_size_from_points(points), units) << points;
}

TEST(TextSize, PixelWidthsBecomePangoUnitsWithoutOverflow) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {0, 0}, {100, 102400}, {-1, -1024}, {kInt32Max, kInt32Max}, {kInt32Min, kInt32Min}, {2097152, kInt32Max}};
  for (const auto& [pixels, units] : cases) EXPECT_EQ(panekit_render::pango_units_from_pixels(pixels), units) << pixels;
}

// Builds a layout on a scratch surface and hands it to `check`.
template <class Check>
void with_layout(std::string_view text, const TextStyle& style, Check check) {
  Renderer renderer = make_renderer(10, 10);
  auto cr = renderer.context();
  ASSERT_TRUE(cr);
  const LayoutPtr layout = TextRenderer::create_layout(cr->get(), text, style);
  ASSERT_NE(layout.get(), nullptr);
  check(layout.get());
}

TEST(TextLayout, TheStyleReachesTheLayout) {
  TextStyle style = TextStyle{}.font_family("monospace");
  style.size = 11.2;
  style.alignment = TextAlignment::Right;
  with_layout("héllo", style, [](PangoLayout* layout) {
    const PangoFontDescription* font = pango_layout_get_font_description(layout);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(pango_font_description_get_family(font), "monospace");
    EXPECT_EQ(pango_font_description_get_size(font), 11468);
    EXPECT_EQ(pango_layout_get_alignment(layout), PANGO_ALIGN_RIGHT);
    EXPECT_STREQ(pango_layout_get_text(layout), "héllo");
  });
}

TEST(TextLayout, WidthAndEllipsisAreSetOnlyWithAMaximumWidth) {
  struct Case {
    std::optional<std::int32_t> max_width;
    bool ellipsize;
    int width;
    PangoEllipsizeMode mode;
  };
  const Case cases[] = {
      {std::nullopt, false, -1, PANGO_ELLIPSIZE_NONE},
      {std::nullopt, true, -1, PANGO_ELLIPSIZE_NONE},
      {100, false, 102400, PANGO_ELLIPSIZE_NONE},
      {100, true, 102400, PANGO_ELLIPSIZE_END},
  };
  for (const auto& c : cases) {
    TextStyle style;
    style.max_width = c.max_width;
    style.ellipsize = c.ellipsize;
    style.wrap = true;
    with_layout(kLongText, style, [&](PangoLayout* layout) {
      EXPECT_EQ(pango_layout_get_width(layout), c.width) << c.width;
      EXPECT_EQ(pango_layout_get_ellipsize(layout), c.mode) << c.width;
    });
  }
}

TEST(TextLayout, OnlyTheBytesOfTheViewAreLaidOut) {
  const std::string_view text("Hello, world", 5);
  with_layout(text, TextStyle{}, [](PangoLayout* layout) { EXPECT_STREQ(pango_layout_get_text(layout), "Hello"); });
  with_layout(std::string_view{}, TextStyle{},
              [](PangoLayout* layout) { EXPECT_STREQ(pango_layout_get_text(layout), ""); });
}

std::pair<std::int32_t, std::int32_t> measure(std::string_view text, const TextStyle& style) {
  Renderer renderer = make_renderer(10, 10);
  auto size = renderer.measure_text(text, style);
  EXPECT_TRUE(size) << size.error().debug();
  return size.value_or(std::pair<std::int32_t, std::int32_t>{-1, -1});
}

TEST(RendererText, DrawnTextLiesInsideTheMeasuredRectangleFromItsPosition) {
  struct Case {
    std::string text;
    double x;
    double y;
  };
  const Case cases[] = {{"Hello, world", 10.0, 20.0}, {"Ag", 3.0, 0.0}, {"two\nlines", 40.0, 35.0}};
  for (const auto& c : cases) {
    Renderer renderer = make_renderer(200, 100);
    TextStyle style;
    style.color = Color{1.0, 1.0, 1.0, 1.0};
    auto size = renderer.measure_text(c.text, style);
    ASSERT_TRUE(size);
    const auto [w, h] = *size;
    ASSERT_GT(w, 0) << c.text;
    ASSERT_GT(h, 0) << c.text;
    ASSERT_TRUE(renderer.text(c.text, c.x, c.y, style));
    const Pixels pixels = read(renderer);
    int inked = 0;
    for (int y = 0; y < pixels.height; ++y) {
      for (int x = 0; x < pixels.width; ++x) {
        if (pixels.alpha(x, y) == 0) continue;
        ++inked;
        EXPECT_GE(x, c.x) << c.text;
        EXPECT_LT(x, c.x + w) << c.text;
        EXPECT_GE(y, c.y) << c.text;
        EXPECT_LT(y, c.y + h) << c.text;
      }
    }
    EXPECT_GT(inked, 0) << c.text;
  }
}

TEST(RendererText, TheStyleColourIsUsed) {
  Renderer renderer = make_renderer(100, 40);
  TextStyle style;
  style.color = Color{0.0, 1.0, 0.0, 1.0};
  ASSERT_TRUE(renderer.text("HHHH", 2.0, 2.0, style));
  const Pixels pixels = read(renderer);
  bool saw_green = false;
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const std::uint32_t word = pixels.at(x, y);
      if (word == 0) continue;
      EXPECT_EQ(word & 0x00FF00FFu, 0u) << x << "," << y;  // no red, no blue
      saw_green = saw_green || word == 0xFF00FF00u;
    }
  }
  EXPECT_TRUE(saw_green);
}

TEST(RendererText, ALineBreakMakesTwoLines) {
  const auto [w1, h1] = measure("first", TextStyle{});
  const auto [w2, h2] = measure("first\nsecond", TextStyle{});
  EXPECT_GE(h2, h1 * 1.8);
  EXPECT_GT(w2, w1);  // "second" is the wider line
}

TEST(RendererText, AMaximumWidthWithEllipsisCapsTheWidth) {
  TextStyle unbounded;
  unbounded.ellipsize = true;
  const auto [wide, line_height] = measure(kLongText, unbounded);
  EXPECT_GT(wide, 100);

  TextStyle capped = unbounded;
  capped.max_width = 100;
  const auto [w, h] = measure(kLongText, capped);
  EXPECT_LE(w, 100);
  EXPECT_GT(w, 0);
  EXPECT_EQ(h, line_height);  // still one line
}

TEST(RendererText, AMaximumWidthWithWrappingMakesMoreLines) {
  TextStyle wrapped;
  wrapped.max_width = 100;
  wrapped.wrap = true;
  const auto [one_w, one_h] = measure(kLongText, TextStyle{});
  const auto [w, h] = measure(kLongText, wrapped);
  EXPECT_LE(w, 100);
  EXPECT_GE(h, one_h * 2);
}

TEST(RendererText, AlignmentPlacesLinesWithinTheWidth) {
  auto first_inked_column = [](TextAlignment alignment) {
    Renderer renderer = make_renderer(300, 40);
    TextStyle style;
    style.max_width = 280;
    style.alignment = alignment;
    EXPECT_TRUE(renderer.text("Hi", 0.0, 0.0, style));
    const Pixels pixels = read(renderer);
    for (int x = 0; x < pixels.width; ++x) {
      for (int y = 0; y < pixels.height; ++y) {
        if (pixels.alpha(x, y) != 0) return x;
      }
    }
    return -1;
  };
  const int left = first_inked_column(TextAlignment::Left);
  const int center = first_inked_column(TextAlignment::Center);
  const int right = first_inked_column(TextAlignment::Right);
  EXPECT_GE(left, 0);
  EXPECT_GT(center, left + 50);
  EXPECT_GT(right, center + 50);
}

TEST(RendererText, EmptyAndInvalidTextIsLaidOutWithoutFailing) {
  const auto [w, h] = measure("", TextStyle{});
  EXPECT_EQ(w, 0);
  EXPECT_GT(h, 0);

  Renderer renderer = make_renderer(100, 40);
  EXPECT_TRUE(renderer.text("", 0.0, 0.0, TextStyle{}));
  EXPECT_TRUE(renderer.text("bad \xff\xfe bytes", 0.0, 0.0, TextStyle{}));
  const std::string with_nul("ab\0cd", 5);
  EXPECT_TRUE(renderer.text(with_nul, 0.0, 0.0, TextStyle{}));
  EXPECT_TRUE(renderer.measure_text(with_nul, TextStyle{}));
}

}  // namespace
