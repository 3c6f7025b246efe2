// Path helpers for the renderer's shapes.
#pragma once

#include <cairo.h>

#include "panekit_render/surface.hpp"

namespace panekit_render {

/// Appends the outline of `rect` with corners of `radius` to the current path of `cr`. The radius
/// is capped at half the width and half the height; a NaN radius means half the smaller side; a
/// radius of 0 or less appends a plain rectangle without clearing the existing path.
void rounded_rect_path(cairo_t* cr, Rect rect, double radius);

}  // namespace panekit_render
