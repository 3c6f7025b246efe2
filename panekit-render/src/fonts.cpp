// Early start of the font set-up.
#include "panekit_render/fonts.hpp"

#include <pango/pangocairo.h>

namespace panekit_render {

void warm_up_fonts() {
  // The thread's default font map, which pango_cairo_create_context uses later; pango owns it.
  (void)pango_cairo_font_map_get_default();
}

}  // namespace panekit_render
