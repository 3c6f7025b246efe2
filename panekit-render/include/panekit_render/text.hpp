// How a text looks, and the routine that turns a text and a style into a pango layout.
#pragma once

#include <cairo.h>

#include <glib-object.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "panekit_core/color.hpp"
#include "panekit_render/surface.hpp"

namespace panekit_render {

/// One owned reference to a pango layout.
using LayoutPtr = std::unique_ptr<PangoLayout, CDeleter<g_object_unref>>;
/// One owned reference to a pango context.
using PangoContextPtr = std::unique_ptr<PangoContext, CDeleter<g_object_unref>>;

/// Horizontal alignment of the lines within a layout; the values are pango's.
enum class TextAlignment : int {
  Left = PANGO_ALIGN_LEFT,
  Center = PANGO_ALIGN_CENTER,
  Right = PANGO_ALIGN_RIGHT,
};
static_assert(static_cast<int>(TextAlignment::Left) == 0 && static_cast<int>(TextAlignment::Center) == 1 &&
              static_cast<int>(TextAlignment::Right) == 2 && PANGO_ALIGN_LEFT == 0 && PANGO_ALIGN_CENTER == 1 &&
              PANGO_ALIGN_RIGHT == 2);

/// A plain value describing how a text is drawn; a default-constructed style is sans-serif,
/// 14 points, opaque white, unbounded, left-aligned.
struct TextStyle {
  /// pango font family name (a comma-separated family list is allowed).
  std::string family = "sans-serif";
  /// Font size in points.
  double size = 14.0;
  panekit_core::Color color{1.0, 1.0, 1.0, 1.0};
  /// Layout width in pixels; when absent each paragraph is one unbounded line and `ellipsize`
  /// and `wrap` have no effect.
  std::optional<std::int32_t> max_width;
  /// Shorten overlong lines with an ellipsis at the end (only with `max_width`).
  bool ellipsize = false;
  /// Wrap at word boundaries (only with `max_width`).
  bool wrap = false;
  TextAlignment alignment = TextAlignment::Left;

  /// A copy of this style with its family replaced by `family_name`.
  TextStyle font_family(std::string family_name) const& {
    TextStyle changed = *this;
    changed.family = std::move(family_name);
    return changed;
  }
  /// This style with its family replaced by `family_name`.
  TextStyle font_family(std::string family_name) && {
    family = std::move(family_name);
    return std::move(*this);
  }

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

/// A size in points as pango units (x 1024), truncated toward zero, saturated at the 32-bit
/// limits, and 0 for NaN.
std::int32_t pango_size_from_points(double points);

/// A width in pixels as pango units (x 1024), saturated at the 32-bit limits.
std::int32_t pango_units_from_pixels(std::int32_t pixels);

/// Groups the layout routine; it has no state.
struct TextRenderer {
  /// A new layout of `text` (plain UTF-8, no markup) in `style` for the context `cr`, owned by
  /// the caller. Does not fail.
  static LayoutPtr create_layout(cairo_t* cr, std::string_view text, const TextStyle& style);
  /// The same layout made in an existing pango context (one made for a context of the target
  /// surface), which spares creating a pango context for every text.
  static LayoutPtr create_layout_in(PangoContext* context, std::string_view text, const TextStyle& style);
};

}  // namespace panekit_render
