// The drawing object: one frame surface, the theme it was made with and its drawing operations.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "panekit_core/color.hpp"
#include "panekit_core/theme.hpp"
#include "panekit_render/error.hpp"
#include "panekit_render/surface.hpp"
#include "panekit_render/text.hpp"

namespace panekit_render {

/// Draws into its own ARGB32 surface. Every operation makes a fresh cairo context and releases it
/// before returning, so no drawing state carries over between operations. Text layouts are kept
/// from one frame to the next (see `flush`), so a text measured and then drawn, or drawn again in
/// the next frame, is laid out once; so is the coverage of a drawn text's glyphs, so drawing it
/// again at a whole-pixel position composites one mask instead of rasterising glyph by glyph.
class Renderer {
 public:
  /// A renderer with a transparent surface of the given size, a default text style built from the
  /// theme (family, size, foreground colour) and the theme itself; `Cairo` if the surface is refused.
  static std::expected<Renderer, RenderError> with_theme(std::uint32_t width, std::uint32_t height,
                                                         panekit_core::Theme theme);

  /// A new cairo context on the surface, owned by the caller; `ContextCreationFailed` on failure.
  std::expected<ContextPtr, RenderError> context();
  /// Replaces every pixel with the theme's background; `ContextCreationFailed` or `Cairo`.
  std::expected<void, RenderError> clear();
  /// Fills `rect` with `color` (blended over what is there); `ContextCreationFailed` only.
  std::expected<void, RenderError> fill_rect(Rect rect, const panekit_core::Color& color);
  /// Fills `rect` with corners of `radius` (see `rounded_rect_path`); `ContextCreationFailed` only.
  std::expected<void, RenderError> fill_rounded_rect(Rect rect, const panekit_core::Color& color, double radius);
  /// Strokes the outline of the rounded `rect`, centred on its edge; `ContextCreationFailed` only.
  std::expected<void, RenderError> stroke_rounded_rect(Rect rect, const panekit_core::Color& color, double radius,
                                                       double line_width);
  /// Paints the image `picture` scaled to cover exactly `rect` (blended over what is there), its
  /// edge pixels stretched rather than faded; `ContextCreationFailed`, or `Cairo` for a picture in
  /// an error state.
  std::expected<void, RenderError> picture(cairo_surface_t* picture, Rect rect);
  /// Draws `text` with the top-left corner of its logical extents at (x, y); `ContextCreationFailed` only.
  std::expected<void, RenderError> text(std::string_view text, double x, double y, const TextStyle& style);
  /// The logical (width, height) of `text` in whole pixels, laid out as `text` would draw it.
  std::expected<std::pair<std::int32_t, std::int32_t>, RenderError> measure_text(std::string_view text,
                                                                                 const TextStyle& style);
  /// What `measure_text` reports, and the pixels `text` may touch when drawn at (0, 0): its ink
  /// box widened for antialiasing, empty (zero width) for a text without ink. One layout lookup.
  struct TextExtents {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Rect ink{};
  };
  std::expected<TextExtents, RenderError> text_extents(std::string_view text, const TextStyle& style);
  /// Limits every following operation, `clear` included, to the union of `rects`; an empty list
  /// lifts the limit. Pixels outside are left as they are, those inside get what an unlimited
  /// operation gives them, so a frame can be redrawn only where it changed.
  void clip_to(std::vector<Rect> rects) { clip_ = std::move(rects); }
  /// Completes pending drawing in the surface's memory before its pixels are read, and ends a
  /// frame: kept layouts that neither this frame nor the one before used are released.
  void flush();

  /// The frame surface, owned by the renderer; its size is the frame's size.
  Surface& surface() { return surface_; }
  const Surface& surface() const { return surface_; }
  /// The style built from the theme at creation.
  const TextStyle& default_style() const { return default_style_; }
  /// The theme the renderer was created with.
  const panekit_core::Theme& theme() const { return theme_; }

 private:
  Renderer(Surface surface, TextStyle default_style, panekit_core::Theme theme)
      : surface_(std::move(surface)), default_style_(std::move(default_style)), theme_(std::move(theme)) {}

  /// The layout of `text` in `style`, kept or newly made; null when no context can be made.
  PangoLayout* layout_for(cairo_t* cr, std::string_view text, const TextStyle& style);

  /// How a kept layout is drawn: not yet known, from its kept coverage mask, straight through
  /// pango (colour or subpixel glyphs, or a large ink box), or not at all (no ink).
  enum class Coverage { Unknown, Mask, Direct, Empty };

  struct KeptLayout {
    LayoutPtr layout;
    std::uint64_t last_frame = 0;
    Coverage coverage = Coverage::Unknown;
    // The glyph coverage (A8) and its top-left corner relative to the layout's origin.
    SurfacePtr mask;
    int mask_x = 0;
    int mask_y = 0;
  };

  /// The kept entry for `text` in `style`, laid out if new; null when no layout can be made.
  KeptLayout* kept_for(cairo_t* cr, std::string_view text, const TextStyle& style);
  /// Decides how `kept` is drawn and makes its coverage mask when one is used.
  static void prepare_coverage(KeptLayout& kept);
  /// The kept or new layout of `text` in `style` for measuring; null when none can be made.
  std::expected<PangoLayout*, RenderError> layout_to_measure(std::string_view text, const TextStyle& style);
  /// A new context on the surface with the current clip applied.
  std::expected<ContextPtr, RenderError> clipped_context();

  Surface surface_;
  TextStyle default_style_;
  panekit_core::Theme theme_;
  // One pango context for every layout: it carries the surface's font options and resolution.
  PangoContextPtr pango_;
  // Layouts by text and every style setting that shapes them (the colour does not).
  std::unordered_map<std::string, KeptLayout> layouts_;
  std::uint64_t frame_ = 0;
  // Where operations may draw; empty: everywhere.
  std::vector<Rect> clip_;
};

}  // namespace panekit_render
