// The renderer's drawing operations, each on a fresh cairo context.
#include "panekit_render/renderer.hpp"

#include "panekit_render/shapes.hpp"

namespace panekit_render {
namespace {

void set_source(cairo_t* cr, const panekit_core::Color& color) {
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
}

}  // namespace

std::expected<Renderer, RenderError> Renderer::with_theme(std::uint32_t width, std::uint32_t height,
                                                          panekit_core::Theme theme) {
  auto surface = Surface::create(width, height);
  if (!surface) return std::unexpected(surface.error());
  TextStyle style = TextStyle{}.font_family(theme.font_family);
  style.size = theme.font_size;
  style.color = theme.foreground;
  return Renderer(std::move(*surface), std::move(style), std::move(theme));
}

std::expected<ContextPtr, RenderError> Renderer::context() { return surface_.context(); }

std::expected<void, RenderError> Renderer::clear() { return surface_.clear(theme_.background); }

// The fill and stroke operations report success once the context is good: cairo records a failed
// fill in the context, which is released right afterwards, and the frame is redrawn from scratch.
std::expected<void, RenderError> Renderer::fill_rect(Rect rect, const panekit_core::Color& color) {
  auto cr = surface_.context();
  if (!cr) return std::unexpected(cr.error());
  set_source(cr->get(), color);
  cairo_rectangle(cr->get(), rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cr->get());
  return {};
}

std::expected<void, RenderError> Renderer::fill_rounded_rect(Rect rect, const panekit_core::Color& color,
                                                             double radius) {
  auto cr = surface_.context();
  if (!cr) return std::unexpected(cr.error());
  set_source(cr->get(), color);
  rounded_rect_path(cr->get(), rect, radius);
  cairo_fill(cr->get());
  return {};
}

std::expected<void, RenderError> Renderer::stroke_rounded_rect(Rect rect, const panekit_core::Color& color,
                                                               double radius, double line_width) {
  auto cr = surface_.context();
  if (!cr) return std::unexpected(cr.error());
  set_source(cr->get(), color);
  cairo_set_line_width(cr->get(), line_width);
  // The path lies on the rectangle's edge, so half the line falls outside it; no half-pixel shift.
  rounded_rect_path(cr->get(), rect, radius);
  cairo_stroke(cr->get());
  return {};
}

std::expected<void, RenderError> Renderer::text(std::string_view text, double x, double y, const TextStyle& style) {
  auto cr = surface_.context();
  if (!cr) return std::unexpected(cr.error());
  const LayoutPtr layout = TextRenderer::create_layout(cr->get(), text, style);
  set_source(cr->get(), style.color);
  // pango_cairo_show_layout puts the layout's top-left corner at the current point, so y is the
  // top of the first line rather than its baseline.
  cairo_move_to(cr->get(), x, y);
  pango_cairo_show_layout(cr->get(), layout.get());
  return {};
}

std::expected<std::pair<std::int32_t, std::int32_t>, RenderError> Renderer::measure_text(std::string_view text,
                                                                                         const TextStyle& style) {
  // Measured on a context of the same surface as drawing, so font options and resolution agree.
  auto cr = surface_.context();
  if (!cr) return std::unexpected(cr.error());
  const LayoutPtr layout = TextRenderer::create_layout(cr->get(), text, style);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return std::pair<std::int32_t, std::int32_t>{width, height};
}

void Renderer::flush() { cairo_surface_flush(surface_.raw()); }

}  // namespace panekit_render
