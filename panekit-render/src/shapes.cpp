// The rounded-rectangle outline shared by the fill and stroke operations.
#include "panekit_render/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace panekit_render {

void rounded_rect_path(cairo_t* cr, Rect rect, double radius) {
  const double x = rect.x;
  const double y = rect.y;
  const double w = rect.width;
  const double h = rect.height;

  // std::min would pass a NaN radius straight through, so NaN is mapped to the largest radius the
  // width allows before both caps apply.
  double r = std::isnan(radius) ? w * 0.5 : std::min(radius, w * 0.5);
  r = std::min(r, h * 0.5);

  if (r <= 0.0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }

  constexpr double pi = std::numbers::pi;
  cairo_new_path(cr);
  // cairo joins each arc to the end of the previous one with a straight line: those are the sides.
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2.0, 0.0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0.0, pi / 2.0);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2.0, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3.0 * pi / 2.0);
  cairo_close_path(cr);
}

}  // namespace panekit_render
