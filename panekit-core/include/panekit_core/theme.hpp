// The colour theme: colours, font and metrics that give a window its look.
#pragma once

#include <cstdint>
#include <string>

#include "panekit_core/color.hpp"

namespace panekit_core {

/// A plain value record; fields unused by a given program are still part of the theme.
struct Theme {
  Color background;
  Color foreground;
  Color border;
  double border_radius = 0.0;
  std::string font_family;
  double font_size = 0.0;
  Color extra_color_1;
  Color extra_color_2;
  Color input_background;
  Color input_foreground;
  Color input_border;
  Color input_placeholder;
  Color input_cursor;
  Color list_background;
  Color list_item_foreground;
  Color list_hover_background;
  Color list_hover_foreground;
  Color list_selected_background;
  Color list_selected_foreground;
  Color list_secondary_foreground;
  Color extra_color_3;
  Color extra_color_4;
  std::uint32_t border_width = 0;
  std::uint32_t extra_metric_1 = 0;
  std::uint32_t padding = 0;
  std::uint32_t extra_metric_2 = 0;
  std::uint32_t item_padding = 0;

  /// The dark theme; every call builds a fresh, equal value.
  static Theme dark();

  friend bool operator==(const Theme&, const Theme&) = default;
};

}  // namespace panekit_core
