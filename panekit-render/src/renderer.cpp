// The renderer's drawing operations, each on a fresh cairo context.
#include "panekit_render/renderer.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "panekit_render/shapes.hpp"

namespace panekit_render {
namespace {

// More kept layouts than this means texts change without frames ending; the cache starts over.
constexpr std::size_t kMaxKeptLayouts = 512;
// Texts whose ink box is larger than this (in pixels, margin included) are not kept as coverage:
// a screenful of multi-line text is drawn straight rather than held in memory.
constexpr long kMaxMaskPixels = 64 * 1024;
// Room around pango's ink box for antialiasing that reaches a little past it.
constexpr int kMaskMargin = 2;

using LayoutIterPtr = std::unique_ptr<PangoLayoutIter, CDeleter<pango_layout_iter_free>>;

// A coverage mask holds one alpha value per pixel. Colour glyphs (emoji) and subpixel-rendered
// glyphs carry a colour per pixel, so text using such a font is drawn straight.
bool coverage_holds_glyphs(PangoLayout* layout) {
  LayoutIterPtr iter(pango_layout_get_iter(layout));
  do {
    const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter.get());
    if (run == nullptr) continue;  // the end of a line
    PangoFont* font = run->item->analysis.font;
    if (font == nullptr || !PANGO_IS_FC_FONT(font)) return false;
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    if (pattern == nullptr) return false;
    FcBool colour = FcFalse;
    if (FcPatternGetBool(pattern, FC_COLOR, 0, &colour) == FcResultMatch && colour) return false;
    FcBool antialias = FcTrue;
    FcPatternGetBool(pattern, FC_ANTIALIAS, 0, &antialias);
    int rgba = FC_RGBA_UNKNOWN;
    FcPatternGetInteger(pattern, FC_RGBA, 0, &rgba);
    if (antialias && rgba != FC_RGBA_UNKNOWN && rgba != FC_RGBA_NONE) return false;
  } while (pango_layout_iter_next_run(iter.get()));
  return true;
}

bool whole_pixel(double v) { return std::isfinite(v) && std::abs(v) < 1e6 && v == std::floor(v); }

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

std::expected<ContextPtr, RenderError> Renderer::clipped_context() {
  auto cr = surface_.context();
  if (!cr || clip_.empty()) return cr;
  // Whole-pixel boxes: cairo clips to exactly these pixels and blends inside them as it would
  // without a clip.
  for (const Rect& r : clip_) cairo_rectangle(cr->get(), r.x, r.y, r.width, r.height);
  cairo_clip(cr->get());
  return cr;
}

std::expected<void, RenderError> Renderer::clear() {
  if (clip_.empty()) return surface_.clear(theme_.background);
  auto cr = clipped_context();
  if (!cr) return std::unexpected(cr.error());
  set_source(cr->get(), theme_.background);
  cairo_set_operator(cr->get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr->get());
  if (auto status = cairo_status(cr->get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(RenderError::cairo(status));
  }
  return {};
}

// The fill and stroke operations report success once the context is good: cairo records a failed
// fill in the context, which is released right afterwards, and the frame is redrawn from scratch.
std::expected<void, RenderError> Renderer::fill_rect(Rect rect, const panekit_core::Color& color) {
  auto cr = clipped_context();
  if (!cr) return std::unexpected(cr.error());
  set_source(cr->get(), color);
  cairo_rectangle(cr->get(), rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cr->get());
  return {};
}

std::expected<void, RenderError> Renderer::fill_rounded_rect(Rect rect, const panekit_core::Color& color,
                                                             double radius) {
  auto cr = clipped_context();
  if (!cr) return std::unexpected(cr.error());
  set_source(cr->get(), color);
  rounded_rect_path(cr->get(), rect, radius);
  cairo_fill(cr->get());
  return {};
}

std::expected<void, RenderError> Renderer::stroke_rounded_rect(Rect rect, const panekit_core::Color& color,
                                                               double radius, double line_width) {
  auto cr = clipped_context();
  if (!cr) return std::unexpected(cr.error());
  set_source(cr->get(), color);
  cairo_set_line_width(cr->get(), line_width);
  // The path lies on the rectangle's edge, so half the line falls outside it; no half-pixel shift.
  rounded_rect_path(cr->get(), rect, radius);
  cairo_stroke(cr->get());
  return {};
}

std::expected<void, RenderError> Renderer::picture(cairo_surface_t* picture, Rect rect) {
  if (auto status = cairo_surface_status(picture); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(RenderError::cairo(status));
  }
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  if (width <= 0 || height <= 0 || rect.width == 0 || rect.height == 0) return {};
  auto cr = clipped_context();
  if (!cr) return std::unexpected(cr.error());
  cairo_rectangle(cr->get(), rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr->get());
  cairo_translate(cr->get(), rect.x, rect.y);
  cairo_scale(cr->get(), static_cast<double>(rect.width) / width, static_cast<double>(rect.height) / height);
  cairo_set_source_surface(cr->get(), picture, 0, 0);
  // Padded, so the filter blends edge pixels with their own copies, not with transparency.
  cairo_pattern_set_extend(cairo_get_source(cr->get()), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr->get()), CAIRO_FILTER_GOOD);
  cairo_paint(cr->get());
  return {};
}

Renderer::KeptLayout* Renderer::kept_for(cairo_t* cr, std::string_view text, const TextStyle& style) {
  if (!pango_) {
    // Made once from a context of the frame surface, so every layout has its font options and
    // resolution, as one made with pango_cairo_create_layout on that context would.
    pango_.reset(pango_cairo_create_context(cr));
  }
  if (layouts_.size() > kMaxKeptLayouts) layouts_.clear();
  auto [it, inserted] = layouts_.try_emplace(layout_key(text, style));
  if (inserted) it->second.layout = TextRenderer::create_layout_in(pango_.get(), text, style);
  it->second.last_frame = frame_;
  return it->second.layout ? &it->second : nullptr;
}

PangoLayout* Renderer::layout_for(cairo_t* cr, std::string_view text, const TextStyle& style) {
  KeptLayout* kept = kept_for(cr, text, style);
  return kept ? kept->layout.get() : nullptr;
}

void Renderer::prepare_coverage(KeptLayout& kept) {
  kept.coverage = Coverage::Direct;
  PangoRectangle ink{};
  pango_layout_get_pixel_extents(kept.layout.get(), &ink, nullptr);
  if (ink.width <= 0 || ink.height <= 0) {
    kept.coverage = Coverage::Empty;
    return;
  }
  const int width = ink.width + 2 * kMaskMargin;
  const int height = ink.height + 2 * kMaskMargin;
  if (static_cast<long>(width) * height > kMaxMaskPixels || !coverage_holds_glyphs(kept.layout.get())) return;
  SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
  {
    ContextPtr cr(cairo_create(mask.get()));
    // The layout's origin lands on a whole pixel of the mask, as it does on the frame when the
    // mask is used, so every glyph falls on the same pixels either way.
    cairo_move_to(cr.get(), kMaskMargin - ink.x, kMaskMargin - ink.y);
    pango_cairo_show_layout(cr.get(), kept.layout.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return;
  }
  cairo_surface_flush(mask.get());
  kept.mask = std::move(mask);
  kept.mask_x = ink.x - kMaskMargin;
  kept.mask_y = ink.y - kMaskMargin;
  kept.coverage = Coverage::Mask;
}

std::expected<void, RenderError> Renderer::text(std::string_view text, double x, double y, const TextStyle& style) {
  auto cr = clipped_context();
  if (!cr) return std::unexpected(cr.error());
  KeptLayout* kept = kept_for(cr->get(), text, style);
  if (kept == nullptr) return {};
  set_source(cr->get(), style.color);
  if (whole_pixel(x) && whole_pixel(y)) {
    if (kept->coverage == Coverage::Unknown) prepare_coverage(*kept);
    if (kept->coverage == Coverage::Empty) return {};
    if (kept->coverage == Coverage::Mask) {
      // The colour through the glyphs' coverage: the same blend the glyphs get one by one.
      cairo_mask_surface(cr->get(), kept->mask.get(), x + kept->mask_x, y + kept->mask_y);
      return {};
    }
  }
  // pango_cairo_show_layout puts the layout's top-left corner at the current point, so y is the
  // top of the first line rather than its baseline.
  cairo_move_to(cr->get(), x, y);
  pango_cairo_show_layout(cr->get(), kept->layout.get());
  return {};
}

std::expected<PangoLayout*, RenderError> Renderer::layout_to_measure(std::string_view text, const TextStyle& style) {
  if (pango_) return layout_for(nullptr, text, style);
  // Measured on a context of the same surface as drawing, so font options and resolution agree;
  // once the pango context exists it carries them and no cairo context is needed.
  auto cr = surface_.context();
  if (!cr) return std::unexpected(cr.error());
  return layout_for(cr->get(), text, style);
}

std::expected<std::pair<std::int32_t, std::int32_t>, RenderError> Renderer::measure_text(std::string_view text,
                                                                                         const TextStyle& style) {
  auto measured = layout_to_measure(text, style);
  if (!measured) return std::unexpected(measured.error());
  PangoLayout* layout = *measured;
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  return std::pair<std::int32_t, std::int32_t>{width, height};
}

std::expected<Renderer::TextExtents, RenderError> Renderer::text_extents(std::string_view text,
                                                                         const TextStyle& style) {
  auto measured = layout_to_measure(text, style);
  if (!measured) return std::unexpected(measured.error());
  PangoLayout* layout = *measured;
  TextExtents extents;
  if (layout == nullptr) return extents;
  pango_layout_get_pixel_size(layout, &extents.width, &extents.height);
  PangoRectangle ink{};
  pango_layout_get_pixel_extents(layout, &ink, nullptr);
  if (ink.width <= 0 || ink.height <= 0) return extents;
  // The margin a coverage mask keeps around the ink box, which antialiasing may reach.
  extents.ink = Rect{ink.x - kMaskMargin, ink.y - kMaskMargin, static_cast<std::uint32_t>(ink.width + 2 * kMaskMargin),
                     static_cast<std::uint32_t>(ink.height + 2 * kMaskMargin)};
  return extents;
}

void Renderer::flush() {
  cairo_surface_flush(surface_.raw());
  // Keeps what the last two frames drew: the rows that stay on screen while the selection or the
  // query changes are not laid out again.
  std::erase_if(layouts_, [this](const auto& kept) { return kept.second.last_frame + 1 < frame_; });
  ++frame_;
}

}  // namespace panekit_render
