// The dark theme's values.
#include "panekit_core/theme.hpp"

#include <gtest/gtest.h>

using panekit_core::Color;
using panekit_core::Theme;

TEST(DarkTheme, HoldsTheDocumentedColoursAndMetrics) {
  const Theme t = Theme::dark();
  EXPECT_EQ(t.background, (Color{30 / 255.0, 30 / 255.0, 46 / 255.0, 1.0}));
  EXPECT_EQ(t.input_cursor, (Color{245 / 255.0, 224 / 255.0, 220 / 255.0, 1.0}));
  EXPECT_EQ(t.list_secondary_foreground, (Color{108 / 255.0, 112 / 255.0, 134 / 255.0, 1.0}));
  EXPECT_EQ(t.list_background, (Color{0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(t.border_radius, 8.0);
  EXPECT_EQ(t.font_size, 14.0);
  EXPECT_EQ(t.border_width, 2u);
  EXPECT_EQ(t.padding, 12u);
  EXPECT_EQ(t.item_padding, 8u);
  EXPECT_EQ(t.extra_metric_1, 8u);
  EXPECT_EQ(t.extra_metric_2, 4u);
}

TEST(DarkTheme, EveryColourButTheListBackgroundIsOpaque) {
  const Theme t = Theme::dark();
  const Color opaque[] = {t.background,
                          t.foreground,
                          t.border,
                          t.extra_color_1,
                          t.extra_color_2,
                          t.input_background,
                          t.input_foreground,
                          t.input_border,
                          t.input_placeholder,
                          t.input_cursor,
                          t.list_item_foreground,
                          t.list_hover_background,
                          t.list_hover_foreground,
                          t.list_selected_background,
                          t.list_selected_foreground,
                          t.list_secondary_foreground,
                          t.extra_color_3,
                          t.extra_color_4};
  for (const Color& c : opaque) EXPECT_EQ(c.a, 1.0);
}
