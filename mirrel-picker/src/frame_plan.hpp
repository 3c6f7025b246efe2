// A frame as a fixed list of drawing operations, each with the pixels it may touch, so the next
// frame can be compared with the one on the surface and drawn again only where they differ.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "panekit_core/color.hpp"
#include "panekit_render/surface.hpp"
#include "panekit_render/text.hpp"

namespace mirrel_picker {

/// Whole-pixel boxes; their union is the area.
using Area = std::vector<panekit_render::Rect>;

/// One renderer operation with its arguments. `None` holds a slot that draws nothing (a row
/// without highlight or source, a row past the list's end), so a frame always has the same
/// operations in the same places and two frames compare slot by slot.
struct DrawOp {
  enum class Kind : std::uint8_t { None, Clear, StrokeRoundedRect, FillRoundedRect, FillRect, Text, Picture };
  Kind kind = Kind::None;
  panekit_render::Rect rect{};
  panekit_core::Color color{};
  double radius = 0;
  double line_width = 0;
  std::string text{};
  panekit_render::TextStyle style{};
  std::int32_t x = 0;
  std::int32_t y = 0;
  /// The entry whose picture a `Picture` covers `rect` with; a picture never changes once come.
  std::uint64_t picture = 0;

  friend bool operator==(const DrawOp&, const DrawOp&) = default;
};

/// An operation and what it may touch on the surface.
struct PlacedOp {
  DrawOp op;
  Area reach;
};

/// The pixels of a `width` x `height` surface that `op` may change. `ink` is, for a text, the
/// renderer's ink bounds of the text drawn at (0, 0).
Area reach_of(const DrawOp& op, panekit_render::Rect ink, std::uint32_t width, std::uint32_t height);

/// Where `next` must be drawn over a surface that shows `shown`: the reach, before and after, of
/// every slot that changed (empty when nothing did). Absent when the two cannot be compared
/// (nothing is shown, or the frames have different slots): all of `next` is drawn then.
std::optional<Area> changed_area(std::span<const PlacedOp> shown, std::span<const PlacedOp> next);

/// Whether the two areas share a pixel.
bool overlaps(const Area& a, const Area& b);

}  // namespace mirrel_picker
