// The renderer: creation from a theme, clearing, rectangles, strokes and clipping.
#include <gtest/gtest.h>

#include <vector>

#include "pixels.hpp"

using panekit_core::Color;
using panekit_core::Theme;
using panekit_render::Rect;
using panekit_render::Renderer;
using panekit_render::RenderError;
using render_test::make_renderer;
using render_test::Pixels;
using render_test::read;

namespace {

const Color kRed{1.0, 0.0, 0.0, 1.0};
const Color kBlue{0.0, 0.0, 1.0, 1.0};

TEST(Renderer, WithThemeKeepsTheThemeAndDerivesTheDefaultStyle) {
  Theme theme = Theme::dark();
  theme.font_family = "monospace";
  theme.font_size = 11.5;
  auto renderer = Renderer::with_theme(600, 420, theme);
  ASSERT_TRUE(renderer) << renderer.error().debug();
  EXPECT_EQ(renderer->surface().width(), 600u);
  EXPECT_EQ(renderer->surface().height(), 420u);
  EXPECT_EQ(renderer->theme(), theme);

  panekit_render::TextStyle expected;
  expected.family = "monospace";
  expected.size = 11.5;
  expected.color = theme.foreground;
  EXPECT_EQ(renderer->default_style(), expected);
}

TEST(Renderer, WithThemeReportsTheCairoStatusOfARefusedSurface) {
  auto renderer = Renderer::with_theme(100000, 10, Theme::dark());
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error(), RenderError::cairo(CAIRO_STATUS_INVALID_SIZE));
}

TEST(Renderer, ClearWithTheDarkThemeMakesEveryPixelOpaqueBackground) {
  Renderer renderer = make_renderer(60, 40);
  ASSERT_TRUE(renderer.fill_rect({0, 0, 30, 30}, Color{0.0, 1.0, 0.0, 0.5}));
  ASSERT_TRUE(renderer.clear());
  const Pixels pixels = read(renderer);
  // "#1e1e2e", opaque.
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) ASSERT_EQ(pixels.at(x, y), 0xFF1E1E2Eu) << x << "," << y;
  }
}

TEST(Renderer, FillRectCoversExactlyTheRectangleAndBlendsOver) {
  Renderer renderer = make_renderer(40, 40);
  ASSERT_TRUE(renderer.fill_rect({5, 10, 20, 15}, kRed));
  const Pixels pixels = read(renderer);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 5 && x < 25 && y >= 10 && y < 25;
      ASSERT_EQ(pixels.at(x, y), inside ? 0xFFFF0000u : 0u) << x << "," << y;
    }
  }
  // A second fill with a translucent colour blends with what is there (the default operator).
  ASSERT_TRUE(renderer.fill_rect({5, 10, 20, 15}, Color{0.0, 0.0, 1.0, 0.5}));
  const std::uint32_t blended = read(renderer).at(10, 15);
  EXPECT_EQ(blended >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>((blended >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 128, 1);
}

// A one-colour picture scaled up or down covers exactly its rectangle with exactly its colour, to
// the edge; outside, nothing changes; a picture in an error state is reported, nothing drawn.
TEST(Renderer, PictureCoversExactlyItsRectangleWithItsColour) {
  struct Case {
    const char* name;
    int width;
    int height;
    Rect rect;
  };
  const Case cases[] = {
      {"scaled up", 4, 3, {5, 6, 20, 15}},
      {"scaled down", 100, 60, {2, 3, 10, 6}},
      {"stretched", 10, 10, {0, 0, 30, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panekit_render::SurfacePtr picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, c.width, c.height));
    cairo_t* cr = cairo_create(picture.get());
    cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    Renderer renderer = make_renderer(40, 40);
    ASSERT_TRUE(renderer.picture(picture.get(), c.rect));
    const Pixels pixels = read(renderer);
    const Rect& r = c.rect;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const bool inside =
            x >= r.x && x < r.x + static_cast<int>(r.width) && y >= r.y && y < r.y + static_cast<int>(r.height);
        ASSERT_EQ(pixels.at(x, y), inside ? 0xFFFF0000u : 0u) << x << "," << y;
      }
    }
  }
  panekit_render::SurfacePtr broken(cairo_image_surface_create(CAIRO_FORMAT_RGB24, -1, 1));
  Renderer renderer = make_renderer(10, 10);
  Renderer untouched = make_renderer(10, 10);
  EXPECT_FALSE(renderer.picture(broken.get(), {0, 0, 5, 5}));
  EXPECT_EQ(read(renderer), read(untouched));
}

TEST(Renderer, StrokeIsCentredOnTheEdge) {
  Renderer renderer = make_renderer(100, 100);
  // A 4-pixel line on the edge at x = 20 covers 18..21; on the edge at x = 80 covers 78..81.
  ASSERT_TRUE(renderer.stroke_rounded_rect({20, 20, 60, 40}, kBlue, 0.0, 4.0));
  const Pixels pixels = read(renderer);
  const int mid_y = 40;
  for (int x : {18, 19, 20, 21, 78, 79, 80, 81}) EXPECT_EQ(pixels.at(x, mid_y), 0xFF0000FFu) << x;
  for (int x : {17, 22, 50, 77, 82}) EXPECT_EQ(pixels.at(x, mid_y), 0u) << x;
  const int mid_x = 50;
  for (int y : {18, 21, 58, 61}) EXPECT_EQ(pixels.at(mid_x, y), 0xFF0000FFu) << y;
  for (int y : {17, 22, 57, 62}) EXPECT_EQ(pixels.at(mid_x, y), 0u) << y;
}

TEST(Renderer, RoundedStrokeLeavesTheCornerPixelEmpty) {
  Renderer renderer = make_renderer(100, 100);
  ASSERT_TRUE(renderer.stroke_rounded_rect({20, 20, 60, 40}, kBlue, 10.0, 2.0));
  const Pixels pixels = read(renderer);
  EXPECT_EQ(pixels.at(20, 20), 0u);
  EXPECT_EQ(pixels.at(50, 20), 0xFF0000FFu);  // the straight part of the top side
}

TEST(Renderer, ShapesOutsideTheSurfaceAreClippedWithoutError) {
  Renderer renderer = make_renderer(40, 40);
  // Wholly outside: nothing changes.
  ASSERT_TRUE(renderer.fill_rect({1000, 1000, 10, 10}, kRed));
  ASSERT_TRUE(renderer.fill_rect({-100, 5, 50, 10}, kRed));
  ASSERT_TRUE(renderer.fill_rounded_rect({50, 50, 30, 30}, kRed, 5.0));
  ASSERT_TRUE(renderer.stroke_rounded_rect({-500, -500, 20, 20}, kRed, 5.0, 3.0));
  Renderer untouched = make_renderer(40, 40);
  EXPECT_EQ(read(renderer), read(untouched));

  // Partly outside: the visible part is drawn.
  ASSERT_TRUE(renderer.fill_rect({-20, -20, 30, 30}, kRed));
  ASSERT_TRUE(renderer.fill_rounded_rect({30, 30, 30, 30}, kBlue, 4.0));
  ASSERT_TRUE(renderer.stroke_rounded_rect({-10, -10, 100, 100}, kBlue, 8.0, 2.0));
  const Pixels pixels = read(renderer);
  EXPECT_EQ(pixels.at(0, 0), 0xFFFF0000u);
  EXPECT_EQ(pixels.at(9, 9), 0xFFFF0000u);
  EXPECT_EQ(pixels.at(10, 10), 0u);
  EXPECT_EQ(pixels.at(39, 39), 0xFF0000FFu);
}

TEST(Renderer, NoDrawingStateCarriesOverBetweenOperations) {
  Renderer renderer = make_renderer(60, 60);
  ASSERT_TRUE(renderer.stroke_rounded_rect({10, 10, 40, 40}, kBlue, 0.0, 10.0));
  ASSERT_TRUE(renderer.clear());
  // A fill after a wide stroke and a SOURCE clear still blends and covers only its own rectangle.
  ASSERT_TRUE(renderer.fill_rect({20, 20, 10, 10}, Color{1.0, 0.0, 0.0, 0.0}));
  const Pixels pixels = read(renderer);
  EXPECT_EQ(pixels.at(25, 25), 0xFF1E1E2Eu);
}

TEST(Renderer, AHeldContextBlocksReadingThePixelsUntilReleased) {
  Renderer renderer = make_renderer(10, 10);
  auto cr = renderer.context();
  ASSERT_TRUE(cr) << cr.error().debug();
  EXPECT_EQ(renderer.surface().data().error(), RenderError::surface_creation_failed());
  cr->reset();
  EXPECT_TRUE(renderer.surface().data());
}

}  // namespace

namespace {

TEST(Renderer, EveryOperationReportsAContextFailureOnASurfaceInAnErrorState) {
  Renderer renderer = make_renderer(20, 20);
  // A resolution of zero puts the surface itself into an error state; cairo_create then returns a
  // context that carries the error.
  cairo_surface_set_fallback_resolution(renderer.surface().raw(), 0.0, 0.0);
  ASSERT_NE(cairo_surface_status(renderer.surface().raw()), CAIRO_STATUS_SUCCESS);
  const panekit_render::TextStyle style;
  const std::pair<const char*, std::expected<void, RenderError>> results[] = {
      {"clear", renderer.clear()},
      {"fill_rect", renderer.fill_rect({0, 0, 5, 5}, kRed)},
      {"fill_rounded_rect", renderer.fill_rounded_rect({0, 0, 5, 5}, kRed, 2.0)},
      {"stroke_rounded_rect", renderer.stroke_rounded_rect({0, 0, 5, 5}, kRed, 2.0, 1.0)},
      {"text", renderer.text("x", 0.0, 0.0, style)},
  };
  for (const auto& [name, result] : results) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), RenderError::context_creation_failed()) << name;
  }
  EXPECT_EQ(renderer.context().error(), RenderError::context_creation_failed());
  EXPECT_EQ(renderer.measure_text("x", style).error(), RenderError::context_creation_failed());
  // The pixels of a surface in an error state are not handed out.
  EXPECT_EQ(renderer.surface().data().error(), RenderError::surface_creation_failed());
}

}  // namespace

namespace {

// Every operation of a frame, so a limited drawing is checked against all of them.
void draw_scene(Renderer& renderer) {
  panekit_render::TextStyle style;
  style.size = 18;
  ASSERT_TRUE(renderer.clear());
  ASSERT_TRUE(renderer.stroke_rounded_rect(Rect{0, 0, 200, 100}, kRed, 8.0, 2.0));
  ASSERT_TRUE(renderer.fill_rounded_rect(Rect{10, 10, 120, 40}, kBlue, 6.0));
  ASSERT_TRUE(renderer.fill_rect(Rect{30, 20, 2, 20}, kRed));
  ASSERT_TRUE(renderer.text("Wg|", 40, 15, style));
}

TEST(Renderer, DrawingLimitedToBoxesChangesOnlyThemAndGivesTheUnlimitedPixelsThere) {
  Renderer full = make_renderer(200, 100);
  draw_scene(full);
  const Pixels expected = read(full);

  // Over a different picture, the scene is drawn again only inside two boxes that cut through
  // the outline's corner, the rounded fill and the text.
  Renderer limited = make_renderer(200, 100);
  ASSERT_TRUE(limited.fill_rect(Rect{0, 0, 200, 100}, kBlue));
  const Pixels before = read(limited);
  const std::vector<Rect> boxes = {Rect{0, 0, 45, 30}, Rect{50, 18, 30, 40}};
  limited.clip_to(boxes);
  draw_scene(limited);
  limited.clip_to({});
  const Pixels after = read(limited);

  auto inside = [&](int x, int y) {
    for (const Rect& b : boxes) {
      if (x >= b.x && x < b.x + static_cast<int>(b.width) && y >= b.y && y < b.y + static_cast<int>(b.height))
        return true;
    }
    return false;
  };
  int differing = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const std::uint32_t want = inside(x, y) ? expected.at(x, y) : before.at(x, y);
      if (after.at(x, y) != want) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
