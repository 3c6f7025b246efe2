// Display texts, sources and diagnostic forms of the rendering layer's errors.
#include "panekit_render/error.hpp"

#include <fmt/format.h>

namespace panekit_render {
namespace {

std::string_view fixed_text(RenderErrorKind kind) {
  switch (kind) {
    case RenderErrorKind::Cairo: return "cairo error: ";
    case RenderErrorKind::SurfaceCreationFailed: return "failed to create surface";
    case RenderErrorKind::ContextCreationFailed: return "failed to create context";
    case RenderErrorKind::X11: return "X11 error: ";
    case RenderErrorKind::InvalidFont: return "invalid font specification: ";
    case RenderErrorKind::Pango: return "pango error";
  }
  return "";
}

}  // namespace

std::string_view kind_name(RenderErrorKind kind) {
  switch (kind) {
    case RenderErrorKind::Cairo: return "Cairo";
    case RenderErrorKind::SurfaceCreationFailed: return "SurfaceCreationFailed";
    case RenderErrorKind::ContextCreationFailed: return "ContextCreationFailed";
    case RenderErrorKind::X11: return "X11";
    case RenderErrorKind::InvalidFont: return "InvalidFont";
    case RenderErrorKind::Pango: return "Pango";
  }
  return "";
}

std::string cairo_status_name(cairo_status_t status) {
  // cairo's enumeration grows with its versions, so a status this table does not know is shown by
  // number instead of being a compile error.
  switch (status) {
    case CAIRO_STATUS_SUCCESS: return "CAIRO_STATUS_SUCCESS";
    case CAIRO_STATUS_NO_MEMORY: return "CAIRO_STATUS_NO_MEMORY";
    case CAIRO_STATUS_INVALID_RESTORE: return "CAIRO_STATUS_INVALID_RESTORE";
    case CAIRO_STATUS_INVALID_POP_GROUP: return "CAIRO_STATUS_INVALID_POP_GROUP";
    case CAIRO_STATUS_NO_CURRENT_POINT: return "CAIRO_STATUS_NO_CURRENT_POINT";
    case CAIRO_STATUS_INVALID_MATRIX: return "CAIRO_STATUS_INVALID_MATRIX";
    case CAIRO_STATUS_INVALID_STATUS: return "CAIRO_STATUS_INVALID_STATUS";
    case CAIRO_STATUS_NULL_POINTER: return "CAIRO_STATUS_NULL_POINTER";
    case CAIRO_STATUS_INVALID_STRING: return "CAIRO_STATUS_INVALID_STRING";
    case CAIRO_STATUS_INVALID_PATH_DATA: return "CAIRO_STATUS_INVALID_PATH_DATA";
    case CAIRO_STATUS_READ_ERROR: return "CAIRO_STATUS_READ_ERROR";
    case CAIRO_STATUS_WRITE_ERROR: return "CAIRO_STATUS_WRITE_ERROR";
    case CAIRO_STATUS_SURFACE_FINISHED: return "CAIRO_STATUS_SURFACE_FINISHED";
    case CAIRO_STATUS_SURFACE_TYPE_MISMATCH: return "CAIRO_STATUS_SURFACE_TYPE_MISMATCH";
    case CAIRO_STATUS_PATTERN_TYPE_MISMATCH: return "CAIRO_STATUS_PATTERN_TYPE_MISMATCH";
    case CAIRO_STATUS_INVALID_CONTENT: return "CAIRO_STATUS_INVALID_CONTENT";
    case CAIRO_STATUS_INVALID_FORMAT: return "CAIRO_STATUS_INVALID_FORMAT";
    case CAIRO_STATUS_INVALID_VISUAL: return "CAIRO_STATUS_INVALID_VISUAL";
    case CAIRO_STATUS_FILE_NOT_FOUND: return "CAIRO_STATUS_FILE_NOT_FOUND";
    case CAIRO_STATUS_INVALID_DASH: return "CAIRO_STATUS_INVALID_DASH";
    case CAIRO_STATUS_INVALID_DSC_COMMENT: return "CAIRO_STATUS_INVALID_DSC_COMMENT";
    case CAIRO_STATUS_INVALID_INDEX: return "CAIRO_STATUS_INVALID_INDEX";
    case CAIRO_STATUS_CLIP_NOT_REPRESENTABLE: return "CAIRO_STATUS_CLIP_NOT_REPRESENTABLE";
    case CAIRO_STATUS_TEMP_FILE_ERROR: return "CAIRO_STATUS_TEMP_FILE_ERROR";
    case CAIRO_STATUS_INVALID_STRIDE: return "CAIRO_STATUS_INVALID_STRIDE";
    case CAIRO_STATUS_FONT_TYPE_MISMATCH: return "CAIRO_STATUS_FONT_TYPE_MISMATCH";
    case CAIRO_STATUS_USER_FONT_IMMUTABLE: return "CAIRO_STATUS_USER_FONT_IMMUTABLE";
    case CAIRO_STATUS_USER_FONT_ERROR: return "CAIRO_STATUS_USER_FONT_ERROR";
    case CAIRO_STATUS_NEGATIVE_COUNT: return "CAIRO_STATUS_NEGATIVE_COUNT";
    case CAIRO_STATUS_INVALID_CLUSTERS: return "CAIRO_STATUS_INVALID_CLUSTERS";
    case CAIRO_STATUS_INVALID_SLANT: return "CAIRO_STATUS_INVALID_SLANT";
    case CAIRO_STATUS_INVALID_WEIGHT: return "CAIRO_STATUS_INVALID_WEIGHT";
    case CAIRO_STATUS_INVALID_SIZE: return "CAIRO_STATUS_INVALID_SIZE";
    case CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED: return "CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED";
    case CAIRO_STATUS_DEVICE_TYPE_MISMATCH: return "CAIRO_STATUS_DEVICE_TYPE_MISMATCH";
    case CAIRO_STATUS_DEVICE_ERROR: return "CAIRO_STATUS_DEVICE_ERROR";
    case CAIRO_STATUS_INVALID_MESH_CONSTRUCTION: return "CAIRO_STATUS_INVALID_MESH_CONSTRUCTION";
    case CAIRO_STATUS_DEVICE_FINISHED: return "CAIRO_STATUS_DEVICE_FINISHED";
    case CAIRO_STATUS_JBIG2_GLOBAL_MISSING: return "CAIRO_STATUS_JBIG2_GLOBAL_MISSING";
    case CAIRO_STATUS_PNG_ERROR: return "CAIRO_STATUS_PNG_ERROR";
    case CAIRO_STATUS_FREETYPE_ERROR: return "CAIRO_STATUS_FREETYPE_ERROR";
    case CAIRO_STATUS_WIN32_GDI_ERROR: return "CAIRO_STATUS_WIN32_GDI_ERROR";
    case CAIRO_STATUS_TAG_ERROR: return "CAIRO_STATUS_TAG_ERROR";
    default: return fmt::format("cairo status {}", static_cast<int>(status));
  }
}

std::string RenderError::message() const {
  std::string text(fixed_text(kind_));
  if (const auto* status = std::get_if<cairo_status_t>(&payload_)) return text + cairo_status_to_string(*status);
  if (const auto* e = std::get_if<WrappedError>(&payload_)) return text + e->message;
  if (const auto* s = std::get_if<std::string>(&payload_)) return text + *s;
  return text;
}

std::vector<std::string> RenderError::causes() const {
  if (const auto* status = std::get_if<cairo_status_t>(&payload_)) return {cairo_status_to_string(*status)};
  if (const auto* e = std::get_if<WrappedError>(&payload_)) {
    std::vector<std::string> chain{e->message};
    chain.insert(chain.end(), e->causes.begin(), e->causes.end());
    return chain;
  }
  return {};
}

std::string RenderError::debug() const {
  std::string name(kind_name(kind_));
  if (const auto* status = std::get_if<cairo_status_t>(&payload_)) {
    return fmt::format("{}({})", name, cairo_status_name(*status));
  }
  if (const auto* e = std::get_if<WrappedError>(&payload_)) return fmt::format("{}({})", name, e->debug);
  if (const auto* s = std::get_if<std::string>(&payload_)) return fmt::format("{}(\"{}\")", name, *s);
  return name;
}

}  // namespace panekit_render
