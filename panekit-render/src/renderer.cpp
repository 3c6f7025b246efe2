// The renderer's drawing operations, each on a fresh cairo context.
#include "panekit_render/renderer.hpp"

#include <bit>
#include <cstring>

#include "panekit_render/shapes.hpp"

namespace panekit_render {
namespace {

// More kept layouts than this means texts change without frames ending; the cache starts over.
constexpr std::size_t kMaxKeptLayouts = 512;

// Everything in a style that changes the layout, then the text.
std::string layout_key(std::string_view text, const TextStyle& style) {
  std::string key;
  key.reserve(style.family.size() + text.size() + 24);
  const auto put = [&key](auto value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof value);
  };
  put(std::bit_cast<std::uint64_t>(style.size));
  put(style.max_width.value_or(-1));
  put(static_cast<std::uint8_t>((style.max_width ? 1 : 0) | (style.ellipsize ? 2 : 0) | (style.wrap ? 4 : 0)));
  put(static_cast<std::int32_t>(style.alignment));
  put(static_cast<std::uint32_t>(style.family.size()));
  key += style.family;
  key += text;
  return key;
}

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

PangoLayout* Renderer::layout_for(cairo_t* cr, std::string_view text, const TextStyle& style) {
  if (!pango_) {
    // Made once from a context of the frame surface, so every layout has its font options and
    // resolution, as one made with pango_cairo_create_layout on that context would.
    pango_.reset(pango_cairo_create_context(cr));
  }
  if (layouts_.size() > kMaxKeptLayouts) layouts_.clear();
  auto [it, inserted] = layouts_.try_emplace(layout_key(text, style));
  if (inserted) it->second.layout = TextRenderer::create_layout_in(pango_.get(), text, style);
  it->second.last_frame = frame_;
  return it->second.layout.get();
}

std::expected<void, RenderError> Renderer::text(std::string_view text, double x, double y, const TextStyle& style) {
  auto cr = surface_.context();
  if (!cr) return std::unexpected(cr.error());
  PangoLayout* layout = layout_for(cr->get(), text, style);
  set_source(cr->get(), style.color);
  // pango_cairo_show_layout puts the layout's top-left corner at the current point, so y is the
  // top of the first line rather than its baseline.
  cairo_move_to(cr->get(), x, y);
  pango_cairo_show_layout(cr->get(), layout);
  return {};
}

std::expected<std::pair<std::int32_t, std::int32_t>, RenderError> Renderer::measure_text(std::string_view text,
                                                                                         const TextStyle& style) {
  // Measured on a context of the same surface as drawing, so font options and resolution agree.
  auto cr = surface_.context();
  if (!cr) return std::unexpected(cr.error());
  PangoLayout* layout = layout_for(cr->get(), text, style);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  return std::pair<std::int32_t, std::int32_t>{width, height};
}

void Renderer::flush() {
  cairo_surface_flush(surface_.raw());
  // Keeps what the last two frames drew: the rows that stay on screen while the selection or the
  // query changes are not laid out again.
  std::erase_if(layouts_, [this](const auto& kept) { return kept.second.last_frame + 1 < frame_; });
  ++frame_;
}

}  // namespace panekit_render
