// Text layout with pango on a cairo context.
#include "panekit_render/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace panekit_render {
namespace {

// A font description is only needed while the layout copies it.
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, CDeleter<pango_font_description_free>>;

}  // namespace

std::int32_t pango_size_from_points(double points) {
  if (std::isnan(points)) return 0;
  const double scaled = points * PANGO_SCALE;
  // Converting an out-of-range double to an integer is undefined, so the limits are checked first.
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(scaled);  // truncates toward zero
}

std::int32_t pango_units_from_pixels(std::int32_t pixels) {
  // Widths above about two million pixels would overflow a 32-bit multiplication.
  const std::int64_t units = std::int64_t{pixels} * PANGO_SCALE;
  if (units > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (units < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(units);
}

namespace {

// Sets the text, font and shaping options of `style` on a new layout.
void configure(PangoLayout* layout, std::string_view text, const TextStyle& style) {
  FontDescriptionPtr font(pango_font_description_new());
  pango_font_description_set_family(font.get(), style.family.c_str());
  pango_font_description_set_size(font.get(), pango_size_from_points(style.size));
  pango_layout_set_font_description(layout, font.get());

  // pango reads a length that is negative or G_MAXINT as "up to the terminating NUL", which a
  // string_view does not have; capping keeps every read inside the text.
  constexpr std::size_t max_length = static_cast<std::size_t>(G_MAXINT) - 1;
  const auto length = static_cast<int>(std::min(text.size(), max_length));
  // An empty view may carry a null pointer, which pango would hand to memcpy.
  pango_layout_set_text(layout, text.empty() ? "" : text.data(), length);
  pango_layout_set_alignment(layout, static_cast<PangoAlignment>(style.alignment));

  if (style.max_width) {
    pango_layout_set_width(layout, pango_units_from_pixels(*style.max_width));
    if (style.ellipsize) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (style.wrap) pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  }
}

}  // namespace

LayoutPtr TextRenderer::create_layout(cairo_t* cr, std::string_view text, const TextStyle& style) {
  // The layout takes the font options and resolution of the context's target surface.
  LayoutPtr layout(pango_cairo_create_layout(cr));
  configure(layout.get(), text, style);
  return layout;
}

LayoutPtr TextRenderer::create_layout_in(PangoContext* context, std::string_view text, const TextStyle& style) {
  LayoutPtr layout(pango_layout_new(context));
  configure(layout.get(), text, style);
  return layout;
}

}  // namespace panekit_render
