// The ARGB32 image surface: creation, contexts, clearing and copying out the pixels.
#include "panekit_render/surface.hpp"

#include <cstring>
#include <limits>

namespace panekit_render {

std::expected<Surface, RenderError> Surface::create(std::uint32_t width, std::uint32_t height) {
  // cairo takes the size as int; a size beyond that range would arrive negative, so it is refused
  // here with the status cairo itself gives for sizes it cannot hold.
  constexpr auto int_max = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (width > int_max || height > int_max) return std::unexpected(RenderError::cairo(CAIRO_STATUS_INVALID_SIZE));

  // cairo returns a "nil" surface rather than null on failure; it is owned (and destroyed) all the same.
  SurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  const cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(RenderError::cairo(status));
  return Surface(std::move(surface), width, height);
}

std::expected<ContextPtr, RenderError> Surface::context() {
  ContextPtr cr(cairo_create(surface_.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected(RenderError::context_creation_failed());
  return cr;
}

std::expected<void, RenderError> Surface::clear(const panekit_core::Color& color) {
  auto cr = context();
  if (!cr) return std::unexpected(cr.error());
  cairo_set_source_rgba(cr->get(), color.r, color.g, color.b, color.a);
  // SOURCE replaces the destination, alpha included; the default OVER would blend a transparent
  // colour into nothing and leave the old pixels in place.
  cairo_set_operator(cr->get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr->get());
  const cairo_status_t status = cairo_status(cr->get());
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(RenderError::cairo(status));
  return {};
}

std::expected<std::vector<std::uint8_t>, RenderError> Surface::data() const {
  cairo_surface_t* s = surface_.get();
  cairo_surface_flush(s);
  // Reading the pixels is only safe while nobody else can draw into them: a live context holds a
  // second reference to the surface.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_surface_get_reference_count(s) > 1) {
    return std::unexpected(RenderError::surface_creation_failed());
  }
  const unsigned char* pixels = cairo_image_surface_get_data(s);
  if (pixels == nullptr) return std::unexpected(RenderError::surface_creation_failed());
  const auto size = static_cast<std::size_t>(cairo_image_surface_get_stride(s)) *
                    static_cast<std::size_t>(cairo_image_surface_get_height(s));
  return std::vector<std::uint8_t>(pixels, pixels + size);
}

int Surface::stride() const { return cairo_image_surface_get_stride(surface_.get()); }

}  // namespace panekit_render
