// The built-in dark theme.
#include "panekit_core/theme.hpp"

namespace panekit_core {
namespace {

// Every literal below is a valid six-digit form, so parsing cannot fail.
Color hex(const char* text) { return *Color::from_hex(text); }

}  // namespace

Theme Theme::dark() {
  Theme t;
  t.background = hex("#1e1e2e");
  t.foreground = hex("#cdd6f4");
  t.border = hex("#45475a");
  t.border_radius = 8.0;
  t.font_family = "sans-serif";
  t.font_size = 14.0;
  t.extra_color_1 = hex("#45475a");
  t.extra_color_2 = hex("#cdd6f4");
  t.input_background = hex("#313244");
  t.input_foreground = hex("#cdd6f4");
  t.input_border = hex("#45475a");
  t.input_placeholder = hex("#6c7086");
  t.input_cursor = hex("#f5e0dc");
  t.list_background = Color{0.0, 0.0, 0.0, 0.0};
  t.list_item_foreground = hex("#cdd6f4");
  t.list_hover_background = hex("#313244");
  t.list_hover_foreground = hex("#cdd6f4");
  t.list_selected_background = hex("#45475a");
  t.list_selected_foreground = hex("#cdd6f4");
  t.list_secondary_foreground = hex("#6c7086");
  t.extra_color_3 = hex("#1e1e2e");
  t.extra_color_4 = hex("#45475a");
  t.border_width = 2;
  t.extra_metric_1 = 8;
  t.padding = 12;
  t.extra_metric_2 = 4;
  t.item_padding = 8;
  return t;
}

}  // namespace panekit_core
