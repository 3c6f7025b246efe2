// Making a picture with gdk-pixbuf's loaders, each GObject and GError in an owner of its own.
#include "mirrel_daemon/pictures/thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/c_owner.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::daemon {
namespace {

using LoaderPtr = std::unique_ptr<GdkPixbufLoader, base::CDeleter<g_object_unref>>;
using PixbufPtr = std::unique_ptr<GdkPixbuf, base::CDeleter<g_object_unref>>;
using GErrorPtr = std::unique_ptr<GError, base::CDeleter<g_error_free>>;
using GBytesPtr = std::unique_ptr<gchar, base::CDeleter<g_free>>;

// The types whose loaders are made for what programs copy; the others (SVG, TIFF, ICO, XPM, ...)
// are never handed bytes from the clipboard.
constexpr std::array<std::string_view, 3> kPictureTypes = {"image/png", "image/jpeg", "image/bmp"};

// What the size callback decides, read after each write.
struct Sizing {
  ThumbnailBounds bounds;
  bool too_many_pixels = false;
};

// The picture's size: `width` x `height` fitted into a square of `side`, at least one pixel each
// way, never enlarged.
std::pair<int, int> fitted(int width, int height, std::uint32_t side) {
  const auto longest = static_cast<double>(std::max(width, height));
  if (longest <= side) return {width, height};
  const double scale = side / longest;
  return {std::max(1, static_cast<int>(width * scale + 0.5)), std::max(1, static_cast<int>(height * scale + 0.5))};
}

// Called by the loader once the header is read, before any pixel is allocated: too many pixels
// stop it there (a size of zero tells the loader to allocate nothing and give up), the others are
// decoded at the picture's size where the loader can, and scaled to it after where it cannot.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  const bool believable = width > 0 && height > 0;
  if (!believable ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > sizing->bounds.most_pixels) {
    sizing->too_many_pixels = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const auto [w, h] = fitted(width, height, sizing->bounds.side);
  gdk_pixbuf_loader_set_size(loader, w, h);
}

void keep_detail(std::string* detail, const GErrorPtr& error) {
  if (detail != nullptr && error && error->message != nullptr) *detail = error->message;
}

}  // namespace

bool makes_pictures_of(std::string_view mime_type) {
  return std::ranges::find(kPictureTypes, mime_type) != kPictureTypes.end();
}

std::string_view thumbnail_error_text(ThumbnailError error) {
  switch (error) {
    case ThumbnailError::UnsupportedType: return "no picture is made of this image type";
    case ThumbnailError::TooManyPixels: return "the image claims more pixels than a picture is made of";
    case ThumbnailError::Undecodable: return "the image does not decode";
    case ThumbnailError::NotEncoded: return "the picture could not be written as PNG";
  }
  return "no picture";
}

std::expected<std::string, ThumbnailError> make_thumbnail(std::string_view mime_type, std::string_view image,
                                                          ThumbnailBounds bounds, std::string* detail) {
  if (!makes_pictures_of(mime_type) || image.empty()) {
    return std::unexpected(ThumbnailError::UnsupportedType);
  }
  GError* raw_error = nullptr;
  LoaderPtr loader(gdk_pixbuf_loader_new_with_mime_type(std::string(mime_type).c_str(), &raw_error));
  GErrorPtr error(raw_error);
  if (!loader) {
    keep_detail(detail, error);
    return std::unexpected(ThumbnailError::UnsupportedType);
  }
  Sizing sizing{bounds};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);

  raw_error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(image.data()),
                                               image.size(), &raw_error) != FALSE;
  error.reset(raw_error);
  // Closed on every path: a loader dropped open complains, and close frees the decoder's state.
  raw_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr) != FALSE;
  if (written) error.reset(raw_error);
  if (sizing.too_many_pixels) return std::unexpected(ThumbnailError::TooManyPixels);
  if (!written || !closed) {
    keep_detail(detail, error);
    return std::unexpected(ThumbnailError::Undecodable);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) return std::unexpected(ThumbnailError::Undecodable);
  PixbufPtr picture(GDK_PIXBUF(g_object_ref(decoded)));
  // A loader that met no header (no size callback) may hand back the image as it is.
  const auto [w, h] = fitted(gdk_pixbuf_get_width(decoded), gdk_pixbuf_get_height(decoded), bounds.side);
  if (w != gdk_pixbuf_get_width(decoded) || h != gdk_pixbuf_get_height(decoded)) {
    picture.reset(gdk_pixbuf_scale_simple(decoded, w, h, GDK_INTERP_BILINEAR));
    if (!picture) return std::unexpected(ThumbnailError::NotEncoded);
  }

  gchar* raw_png = nullptr;
  gsize png_size = 0;
  raw_error = nullptr;
  const bool saved = gdk_pixbuf_save_to_buffer(picture.get(), &raw_png, &png_size, "png", &raw_error, nullptr) != FALSE;
  GBytesPtr png(raw_png);
  error.reset(raw_error);
  if (!saved || !png) {
    keep_detail(detail, error);
    return std::unexpected(ThumbnailError::NotEncoded);
  }
  if (png_size > ipc::protocol::kMaxThumbnailBytes) return std::unexpected(ThumbnailError::NotEncoded);
  return std::string(png.get(), png_size);
}

}  // namespace mirrel::daemon
