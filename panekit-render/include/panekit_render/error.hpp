// The rendering layer's error: six variants with fixed display texts; `Cairo` reports the cairo
// status and `X11` the window layer's error as its source. The window layer's error is kept as its
// texts, so drawing needs no X library.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace panekit_render {

enum class RenderErrorKind {
  Cairo,
  SurfaceCreationFailed,
  ContextCreationFailed,
  X11,
  InvalidFont,
  Pango,
};

/// The variant's name, e.g. "ContextCreationFailed".
std::string_view kind_name(RenderErrorKind kind);

/// cairo's name for a status, e.g. "CAIRO_STATUS_NO_MEMORY"; a number for statuses it does not know.
std::string cairo_status_name(cairo_status_t status);

/// The texts of an error from another layer, kept as the source of the variant that wraps it.
struct WrappedError {
  std::string message;
  std::vector<std::string> causes;
  std::string debug;
  friend bool operator==(const WrappedError&, const WrappedError&) = default;
};

class RenderError {
 public:
  /// A cairo operation failed with `status` (never `CAIRO_STATUS_SUCCESS` in practice).
  static RenderError cairo(cairo_status_t status) { return {RenderErrorKind::Cairo, status}; }
  static RenderError surface_creation_failed() { return {RenderErrorKind::SurfaceCreationFailed, {}}; }
  static RenderError context_creation_failed() { return {RenderErrorKind::ContextCreationFailed, {}}; }
  /// Wraps a window layer error (anything with `message`, `causes` and `debug`), which becomes the source.
  template <class WindowError>
  static RenderError x11(const WindowError& e) {
    return {RenderErrorKind::X11, WrappedError{e.message(), e.causes(), e.debug()}};
  }
  static RenderError invalid_font(std::string text) { return {RenderErrorKind::InvalidFont, std::move(text)}; }
  static RenderError pango() { return {RenderErrorKind::Pango, {}}; }

  RenderErrorKind kind() const { return kind_; }
  /// The cairo status of `Cairo`; null for the other variants.
  const cairo_status_t* cairo_status() const { return std::get_if<cairo_status_t>(&payload_); }
  /// The wrapped error of `X11`; null for the other variants.
  const WrappedError* x11_source() const { return std::get_if<WrappedError>(&payload_); }
  /// The display text, e.g. "failed to create context" or "cairo error: out of memory".
  std::string message() const;
  /// Display texts of the source chain, nearest first (empty when there is no source).
  std::vector<std::string> causes() const;
  /// The variant name, plus the carried value's diagnostic form in parentheses where there is one.
  std::string debug() const;

  friend bool operator==(const RenderError&, const RenderError&) = default;

 private:
  using Payload = std::variant<std::monostate, cairo_status_t, WrappedError, std::string>;
  RenderError(RenderErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  RenderErrorKind kind_;
  Payload payload_;
};

}  // namespace panekit_render
