// Rounded rectangles: radius clamping, the NaN rule, circles, and the plain-rectangle path.
#include "panekit_render/shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pixels.hpp"

using panekit_core::Color;
using panekit_render::Rect;
using panekit_render::Renderer;
using render_test::make_renderer;
using render_test::Pixels;
using render_test::read;

namespace {

const Color kRed{1.0, 0.0, 0.0, 1.0};

Pixels filled_rect(Rect rect) {
  Renderer renderer = make_renderer(120, 120);
  EXPECT_TRUE(renderer.fill_rect(rect, kRed));
  return read(renderer);
}

Pixels filled_rounded(Rect rect, double radius) {
  Renderer renderer = make_renderer(120, 120);
  EXPECT_TRUE(renderer.fill_rounded_rect(rect, kRed, radius));
  return read(renderer);
}

TEST(RoundedRect, ARadiusOfZeroOrLessDrawsExactlyThePlainRectangle) {
  const Rect rect{10, 15, 70, 40};
  const Pixels plain = filled_rect(rect);
  for (double radius : {0.0, -0.0, -3.0, -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(filled_rounded(rect, radius), plain) << radius;
  }
}

TEST(RoundedRect, ARadiusIsCappedAtHalfTheSmallerSide) {
  struct Case {
    Rect rect;
    double radius;
    double capped;
  };
  const Case cases[] = {
      {{10, 10, 100, 40}, 30.0, 20.0},                                     // half the height
      {{10, 10, 40, 100}, 30.0, 20.0},                                     // half the width
      {{10, 10, 100, 40}, std::numeric_limits<double>::infinity(), 20.0},  // no bound at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filled_rounded(c.rect, c.radius), filled_rounded(c.rect, c.capped)) << c.radius;
  }
  // The cap really rounds: a capped corner differs from a square one.
  EXPECT_NE(filled_rounded({10, 10, 100, 40}, 30.0), filled_rect({10, 10, 100, 40}));
}

TEST(RoundedRect, ANanRadiusIsHalfTheSmallerSide) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (Rect rect : {Rect{10, 10, 100, 40}, Rect{10, 10, 40, 100}}) {
    EXPECT_EQ(filled_rounded(rect, nan), filled_rounded(rect, 20.0)) << rect.width << "x" << rect.height;
  }
}

TEST(RoundedRect, ASquareWithHalfItsSideAsRadiusIsASymmetricCircle) {
  const Rect square{20, 30, 40, 40};
  const Pixels circle = filled_rounded(square, 20.0);
  EXPECT_EQ(filled_rounded(square, 35.0), circle);

  // Corner pixels of the square lie outside the circle; the centre is covered.
  for (auto [x, y] : {std::pair{20, 30}, std::pair{59, 30}, std::pair{20, 69}, std::pair{59, 69}}) {
    EXPECT_EQ(circle.alpha(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(circle.at(40, 50), 0xFFFF0000u);
  // The middle of each side is reached.
  for (auto [x, y] : {std::pair{40, 30}, std::pair{40, 69}, std::pair{20, 50}, std::pair{59, 50}}) {
    EXPECT_GT(circle.alpha(x, y), 0) << x << "," << y;
  }
  // Mirror symmetry across both axes and the diagonal; antialiased edge pixels may differ by the
  // rasteriser's sampling, so coverage is compared with a small tolerance.
  constexpr int kTolerance = 8;
  for (int dy = 0; dy < 40; ++dy) {
    for (int dx = 0; dx < 40; ++dx) {
      const int here = circle.alpha(20 + dx, 30 + dy);
      ASSERT_NEAR(here, circle.alpha(20 + 39 - dx, 30 + dy), kTolerance) << dx << "," << dy;
      ASSERT_NEAR(here, circle.alpha(20 + dx, 30 + 39 - dy), kTolerance) << dx << "," << dy;
      ASSERT_NEAR(here, circle.alpha(20 + dy, 30 + dx), kTolerance) << dx << "," << dy;
    }
  }
  // Nothing outside the square.
  for (int y = 0; y < circle.height; ++y) {
    for (int x = 0; x < circle.width; ++x) {
      if (x >= 20 && x < 60 && y >= 30 && y < 70) continue;
      ASSERT_EQ(circle.at(x, y), 0u) << x << "," << y;
    }
  }
}

// Fills whatever path the two steps leave behind on one context.
Pixels fill_after(Rect first, Rect second, double radius) {
  Renderer renderer = make_renderer(120, 120);
  {
    auto cr = renderer.context();
    EXPECT_TRUE(cr);
    cairo_set_source_rgba(cr->get(), 1.0, 0.0, 0.0, 1.0);
    cairo_rectangle(cr->get(), first.x, first.y, first.width, first.height);
    panekit_render::rounded_rect_path(cr->get(), second, radius);
    cairo_fill(cr->get());
  }
  return read(renderer);
}

TEST(RoundedRectPath, APlainRectangleIsAppendedWhileARoundedOneStartsANewPath) {
  const Rect first{0, 0, 10, 10};
  const Rect second{50, 50, 20, 20};
  const Pixels appended = fill_after(first, second, 0.0);
  EXPECT_EQ(appended.at(5, 5), 0xFFFF0000u);
  EXPECT_EQ(appended.at(60, 60), 0xFFFF0000u);

  const Pixels replaced = fill_after(first, second, 4.0);
  EXPECT_EQ(replaced.at(5, 5), 0u);
  EXPECT_EQ(replaced.at(60, 60), 0xFFFF0000u);
}

}  // namespace
