// What each drawing operation may touch, and where two frames differ.
#include "frame_plan.hpp"

#include <algorithm>
#include <cmath>

namespace mirrel_picker {
namespace {

using panekit_render::Rect;

// Antialiasing blends at most one pixel past an exact edge.
constexpr std::int32_t kAntialias = 1;

// The box from (x0, y0) to (x1, y1) cut to the surface; nothing when it is empty there.
void add_box(Area& area, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint32_t width,
             std::uint32_t height) {
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, width);
  y1 = std::min<std::int64_t>(y1, height);
  if (x1 <= x0 || y1 <= y0) return;
  area.push_back(Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                      static_cast<std::uint32_t>(y1 - y0)});
}

// The corner radius the rounded-rectangle path ends up with (half the shorter side at most).
double effective_radius(const Rect& r, double radius) {
  double used = std::isnan(radius) ? r.width * 0.5 : std::min(radius, r.width * 0.5);
  return std::max(0.0, std::min(used, r.height * 0.5));
}

}  // namespace

Area reach_of(const DrawOp& op, Rect ink, std::uint32_t width, std::uint32_t height) {
  Area area;
  const Rect& r = op.rect;
  const std::int64_t x0 = r.x;
  const std::int64_t y0 = r.y;
  const std::int64_t x1 = x0 + r.width;
  const std::int64_t y1 = y0 + r.height;
  switch (op.kind) {
    case DrawOp::Kind::None: break;
    case DrawOp::Kind::Clear: add_box(area, 0, 0, width, height, width, height); break;
    case DrawOp::Kind::FillRect:
    case DrawOp::Kind::FillRoundedRect:
    case DrawOp::Kind::Picture:
      add_box(area, x0 - kAntialias, y0 - kAntialias, x1 + kAntialias, y1 + kAntialias, width, height);
      break;
    case DrawOp::Kind::StrokeRoundedRect: {
      // The outline runs along the edges and, at the corners, inside squares of the radius: every
      // stroked pixel lies within half the line of an edge outside, or radius plus half the line
      // inside. Four bands, so the inside of a window-sized outline stays out of its reach.
      const double line = std::isfinite(op.line_width) ? std::abs(op.line_width) : 0.0;
      const auto out = static_cast<std::int64_t>(std::ceil(line * 0.5)) + kAntialias;
      const auto in = static_cast<std::int64_t>(std::ceil(effective_radius(r, op.radius) + line * 0.5)) + kAntialias;
      add_box(area, x0 - out, y0 - out, x1 + out, y0 + in, width, height);
      add_box(area, x0 - out, y1 - in, x1 + out, y1 + out, width, height);
      add_box(area, x0 - out, y0 - out, x0 + in, y1 + out, width, height);
      add_box(area, x1 - in, y0 - out, x1 + out, y1 + out, width, height);
      break;
    }
    case DrawOp::Kind::Text:
      if (ink.width > 0 && ink.height > 0) {
        const std::int64_t ix = std::int64_t{op.x} + ink.x;
        const std::int64_t iy = std::int64_t{op.y} + ink.y;
        add_box(area, ix, iy, ix + ink.width, iy + ink.height, width, height);
      }
      break;
  }
  return area;
}

std::optional<Area> changed_area(std::span<const PlacedOp> shown, std::span<const PlacedOp> next) {
  if (shown.empty() || shown.size() != next.size()) return std::nullopt;
  Area area;
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (shown[i].op == next[i].op) continue;
    // Where the old operation drew must be repainted without it, where the new one draws with it.
    area.insert(area.end(), shown[i].reach.begin(), shown[i].reach.end());
    area.insert(area.end(), next[i].reach.begin(), next[i].reach.end());
  }
  return area;
}

bool overlaps(const Area& a, const Area& b) {
  for (const Rect& p : a) {
    for (const Rect& q : b) {
      const std::int64_t px1 = std::int64_t{p.x} + p.width;
      const std::int64_t py1 = std::int64_t{p.y} + p.height;
      const std::int64_t qx1 = std::int64_t{q.x} + q.width;
      const std::int64_t qy1 = std::int64_t{q.y} + q.height;
      if (p.x < qx1 && q.x < px1 && p.y < qy1 && q.y < py1) return true;
    }
  }
  return false;
}

}  // namespace mirrel_picker
