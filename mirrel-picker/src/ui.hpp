// The popup: draws one complete frame of the picker and presents it to the window.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "frame_plan.hpp"
#include "list.hpp"
#include "panekit_core/theme.hpp"
#include "panekit_render/renderer.hpp"
#include "panekit_x11/resource.hpp"
#include "panekit_x11/window.hpp"
#include "row_pictures.hpp"

namespace mirrel_picker {

/// Longest preview shown whole; longer ones are cut and end in "...".
inline constexpr std::size_t kPreviewBytes = 60;

/// The text of one list row: "* " or two spaces, "[img] " for image entries, the preview cut
/// after at most 60 bytes (never inside a UTF-8 character) with "..." appended when cut.
std::string row_line(const ClipboardItem& item);

/// "shown/total", two spaces and the key help.
std::string footer_text(std::size_t shown, std::size_t total);

/// Owns the popup window, the renderer with its off-screen frame, the theme and the graphics
/// context used to present frames. Move-only; releasing it frees the graphics context first,
/// then the window, then the renderer.
class Popup {
 public:
  /// Builds the renderer for the window's size with the dark theme and creates the graphics
  /// context; the window is released again on failure.
  static std::expected<Popup, AnyError> create(panekit_x11::Window window);

  /// Draws a whole frame (border, search field, up to ten rows, footer) and presents it. The first
  /// failing step ends the frame; nothing is presented then.
  std::expected<void, AnyError> render(std::string_view query, std::size_t cursor, std::span<const ClipboardItem> rows,
                                       std::size_t selected_row, std::size_t total);

  /// Sends the finished frame to the window in one PutImage request and flushes.
  std::expected<void, AnyError> blit_surface();

  /// The pictures image rows show from the next frame on; null (the default): rows are text only,
  /// and frames are exactly what they were without pictures.
  void use_pictures(const RowPictures* pictures) { pictures_ = pictures; }

  const panekit_x11::Window& window() const { return window_; }
  const panekit_render::Renderer& renderer() const { return renderer_; }
  panekit_render::Renderer& renderer() { return renderer_; }

  /// Brings the renderer's surface to the whole frame for these arguments, without flushing or
  /// presenting it: drawn from scratch the first time (or after a failed frame), afterwards only
  /// where it differs from the frame the surface holds. The pixels are those of a frame drawn
  /// from scratch either way.
  std::expected<void, panekit_render::RenderError> draw(std::string_view query, std::size_t cursor,
                                                        std::span<const ClipboardItem> rows, std::size_t selected_row,
                                                        std::size_t total);

 private:
  /// The frame's operations in drawing order, with the text positions measured.
  std::expected<std::vector<PlacedOp>, panekit_render::RenderError> plan(std::string_view query, std::size_t cursor,
                                                                         std::span<const ClipboardItem> rows,
                                                                         std::size_t selected_row, std::size_t total);
  /// Performs one operation on the renderer.
  std::expected<void, panekit_render::RenderError> paint(const DrawOp& op);

  Popup(panekit_x11::Window window, panekit_render::Renderer renderer, panekit_core::Theme theme,
        panekit_x11::GraphicsContext gc)
      : theme_(std::move(theme)), renderer_(std::move(renderer)), window_(std::move(window)), gc_(std::move(gc)) {}

  // Members are destroyed in reverse order: the graphics context is freed first, then the window
  // (with its connection copy) goes before the renderer's surface.
  panekit_core::Theme theme_;
  panekit_render::Renderer renderer_;
  panekit_x11::Window window_;
  panekit_x11::GraphicsContext gc_;
  bool first_frame_drawn_ = false;
  const RowPictures* pictures_ = nullptr;
  // The operations of the frame the surface holds; empty when it holds none known (before the
  // first frame, after a frame that failed halfway).
  std::vector<PlacedOp> shown_;
  // What the last frame cost, for the timing records: laying it out and measuring, and how much
  // of the surface was drawn again (boxes may overlap, so the sum can exceed the area).
  struct FrameWork {
    std::chrono::steady_clock::duration planned{};
    bool whole = true;
    std::size_t pixels = 0;
  };
  FrameWork last_frame_;
};

}  // namespace mirrel_picker
