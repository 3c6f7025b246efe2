// The off-screen ARGB32 image surface every frame is drawn into, and owners for cairo objects.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "base/c_owner.hpp"
#include "panekit_core/color.hpp"
#include "panekit_render/error.hpp"

namespace panekit_render {

/// Deleter that releases a C object with the free function `Fn`.
using base::CDeleter;

/// One owned reference to a cairo surface.
using SurfacePtr = std::unique_ptr<cairo_surface_t, CDeleter<cairo_surface_destroy>>;
/// One owned cairo context; it holds its own reference to its target surface.
using ContextPtr = std::unique_ptr<cairo_t, CDeleter<cairo_destroy>>;

/// An integer rectangle in surface pixels, origin top-left, y growing downwards.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

/// Move-only owner of one ARGB32 cairo image surface (premultiplied alpha, native byte order).
class Surface {
 public:
  /// Creates a fully transparent surface of the given size; fails with `Cairo` when cairo refuses
  /// the size (sizes above the 32-bit signed range are refused as `CAIRO_STATUS_INVALID_SIZE`).
  static std::expected<Surface, RenderError> create(std::uint32_t width, std::uint32_t height);

  /// A new cairo context on the surface, owned by the caller; `ContextCreationFailed` if cairo
  /// reports an error for it. While it lives, `data` is refused.
  std::expected<ContextPtr, RenderError> context();

  /// Replaces every pixel, alpha included, with `color`; `ContextCreationFailed` or `Cairo`.
  std::expected<void, RenderError> clear(const panekit_core::Color& color);

  /// A copy of the pixel memory (stride x height bytes) after a flush. Fails with
  /// `SurfaceCreationFailed` while anything else holds a reference to the surface (such as a live
  /// context), when the surface is in an error state, or when it has no pixel memory.
  std::expected<std::vector<std::uint8_t>, RenderError> data() const;

  /// Width requested at creation, in pixels.
  std::uint32_t width() const { return width_; }
  /// Height requested at creation, in pixels.
  std::uint32_t height() const { return height_; }
  /// Bytes between the starts of two rows, as cairo reports it.
  int stride() const;

  /// The cairo surface itself; it stays owned by this object, which must not be destroyed or
  /// finished through it (cairo keeps a stale pixel pointer after a finish).
  cairo_surface_t* raw() const { return surface_.get(); }

 private:
  Surface(SurfacePtr surface, std::uint32_t width, std::uint32_t height)
      : surface_(std::move(surface)), width_(width), height_(height) {}

  SurfacePtr surface_;
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace panekit_render
