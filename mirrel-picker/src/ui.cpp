// Drawing the popup's frame and presenting it with PutImage.
#include "ui.hpp"

#include <cairo.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "panekit_render/surface.hpp"
#include "timing.hpp"

namespace mirrel_picker {
namespace {

using panekit_render::Rect;
using panekit_render::TextStyle;

// Row slots every frame has, filled or not: the window shows at most this many rows.
constexpr std::size_t kRowSlots = 10;

constexpr std::string_view kHelp = "Enter: select | Del: delete | Esc: close";

// A picture's margin above and below within its row, its widest shape (twice its height), and the
// gap between it and the row's text.
constexpr std::int32_t kPictureMargin = 2;
constexpr std::int32_t kWidestPicture = 2;
constexpr std::int32_t kPictureGap = 6;

// Where `picture` goes in a row of height `h` at (x, y): the row's height less its margins, as wide
// as its aspect makes it, at most `kWidestPicture` times that.
panekit_render::Rect picture_rect(cairo_surface_t* picture, std::int32_t x, std::int32_t y, std::int32_t h) {
  const std::int32_t height = std::max(1, h - 2 * kPictureMargin);
  const int source_width = cairo_image_surface_get_width(picture);
  const int source_height = std::max(1, cairo_image_surface_get_height(picture));
  const auto fitted = static_cast<std::int32_t>(static_cast<double>(source_width) * height / source_height + 0.5);
  const std::int32_t width = std::clamp(fitted, 1, kWidestPicture * height);
  return panekit_render::Rect{x, y + kPictureMargin, static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height)};
}

TextStyle style(const panekit_core::Theme& theme, double size, const panekit_core::Color& color) {
  TextStyle s = TextStyle{}.font_family(theme.font_family);
  s.size = size;
  s.color = color;
  return s;
}

AnyError cairo_error(cairo_status_t status) { return AnyError(panekit_render::RenderError::cairo(status)); }

}  // namespace

std::string row_line(const ClipboardItem& item) {
  std::string line = item.pinned ? "* " : "  ";
  if (item.content_type == "image") line += "[img] ";
  std::string_view preview = item.preview;
  if (preview.size() <= kPreviewBytes) {
    line += preview;
    return line;
  }
  // Cut at a character boundary so the line stays valid UTF-8.
  line += preview.substr(0, base::utf8::cut_at_character(preview, kPreviewBytes));
  line += "...";
  return line;
}

std::string footer_text(std::size_t shown, std::size_t total) { return fmt::format("{}/{}  {}", shown, total, kHelp); }

std::expected<Popup, AnyError> Popup::create(panekit_x11::Window window) {
  const std::uint32_t width = window.width();
  const std::uint32_t height = window.height();
  panekit_core::Theme theme = panekit_core::Theme::dark();
  auto renderer = panekit_render::Renderer::with_theme(width, height, theme);
  if (!renderer) return std::unexpected(AnyError(renderer.error()));

  const panekit_x11::Connection& conn = window.conn();
  auto gc_id = conn.generate_id();
  if (!gc_id) return std::unexpected(AnyError(gc_id.error()));
  // An unsendable CreateGC is reported as libxcb's own connection error, not wrapped.
  auto gc = window.create_gc(*gc_id);
  if (!gc) return std::unexpected(AnyError(gc.error()));
  if (auto flushed = conn.flush(); !flushed) return std::unexpected(AnyError(flushed.error()));
  return Popup(std::move(window), std::move(*renderer), std::move(theme), std::move(*gc));
}

std::expected<void, AnyError> Popup::render(std::string_view query, std::size_t cursor,
                                            std::span<const ClipboardItem> rows, std::size_t selected_row,
                                            std::size_t total) {
  const auto started = std::chrono::steady_clock::now();
  if (auto drawn = draw(query, cursor, rows, selected_row, total); !drawn) {
    return std::unexpected(AnyError(drawn.error()));
  }
  const bool first = !first_frame_drawn_;
  if (first) {
    first_frame_drawn_ = true;
    timing::mark("first frame drawn (first layout, fontconfig)");
  }
  const auto drawn_at = std::chrono::steady_clock::now();
  renderer_.flush();
  auto presented = blit_surface();
  if (!first && timing::enabled()) {
    const auto surface_pixels = std::size_t{renderer_.surface().width()} * renderer_.surface().height();
    const double share = last_frame_.whole ? 1.0 : static_cast<double>(last_frame_.pixels) / surface_pixels;
    timing::frame(drawn_at - started, std::chrono::steady_clock::now() - drawn_at, last_frame_.planned, share);
  }
  return presented;
}

std::expected<std::vector<PlacedOp>, panekit_render::RenderError> Popup::plan(std::string_view query,
                                                                              std::size_t cursor,
                                                                              std::span<const ClipboardItem> rows,
                                                                              std::size_t selected_row,
                                                                              std::size_t total) {
  const std::uint32_t surface_width = renderer_.surface().width();
  const std::uint32_t surface_height = renderer_.surface().height();
  const auto W = static_cast<std::int32_t>(surface_width);
  const auto H = static_cast<std::int32_t>(surface_height);
  const auto P = static_cast<std::int32_t>(theme_.padding);
  const auto I = static_cast<std::int32_t>(theme_.item_padding);
  const auto F = static_cast<std::int32_t>(theme_.font_size);
  const double R = theme_.border_radius;
  const auto B = static_cast<double>(theme_.border_width);
  const std::int32_t h = F + 2 * I;
  const double size = theme_.font_size;
  auto extent = [](std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v); };

  std::vector<PlacedOp> ops;
  ops.reserve(6 + 4 * std::max(rows.size(), kRowSlots) + 1);
  auto shape = [&](DrawOp::Kind kind, Rect rect, const panekit_core::Color& color, double radius, double line) {
    DrawOp op{.kind = kind, .rect = rect, .color = color, .radius = radius, .line_width = line};
    Area reach = reach_of(op, Rect{}, surface_width, surface_height);
    ops.push_back(PlacedOp{std::move(op), std::move(reach)});
  };
  auto text = [&](std::string content, const panekit_render::Renderer::TextExtents& extents, std::int32_t x,
                  std::int32_t y, const TextStyle& text_style) {
    DrawOp op{.kind = DrawOp::Kind::Text, .text = std::move(content), .style = text_style, .x = x, .y = y};
    Area reach = reach_of(op, extents.ink, surface_width, surface_height);
    ops.push_back(PlacedOp{std::move(op), std::move(reach)});
  };
  auto none = [&] { ops.push_back(PlacedOp{}); };

  ops.push_back(PlacedOp{DrawOp{.kind = DrawOp::Kind::Clear},
                         reach_of(DrawOp{.kind = DrawOp::Kind::Clear}, Rect{}, surface_width, surface_height)});
  shape(DrawOp::Kind::StrokeRoundedRect, Rect{0, 0, extent(W), extent(H)}, theme_.border, R, B);
  shape(DrawOp::Kind::FillRoundedRect, Rect{P, P, extent(W - 2 * P), extent(h)}, theme_.input_background, R * 0.5, 0);

  const TextStyle label_style = style(theme_, size, theme_.input_placeholder);
  auto label = renderer_.text_extents("Search:", label_style);
  if (!label) return std::unexpected(label.error());
  const std::int32_t lw = label->width;
  const std::int32_t ly = (h - label->height) / 2 + P;
  text("Search:", *label, I + P, ly, label_style);

  // The query is drawn at the label's y; its own height is not used.
  const TextStyle query_style = style(theme_, size, theme_.input_foreground);
  const std::int32_t qx = I + P + lw + 12;
  auto query_extents = renderer_.text_extents(query, query_style);
  if (!query_extents) return std::unexpected(query_extents.error());
  text(std::string(query), *query_extents, qx, ly, query_style);

  std::int32_t cw = 0;
  if (cursor > 0) {
    auto before = renderer_.measure_text(query.substr(0, utf8_byte_offset(query, cursor)), query_style);
    if (!before) return std::unexpected(before.error());
    cw = before->first;
  }
  shape(DrawOp::Kind::FillRect, Rect{qx + cw, P + 6, 2, extent(h - 12)}, theme_.input_cursor, 0, 0);

  const TextStyle row_style = style(theme_, size, theme_.list_item_foreground);
  const TextStyle selected_style = style(theme_, size, theme_.list_selected_foreground);
  const TextStyle source_style = style(theme_, size * 0.8, theme_.list_secondary_foreground);
  for (std::size_t i = 0; i < std::max(rows.size(), kRowSlots); ++i) {
    if (i >= rows.size()) {
      none();
      if (pictures_ != nullptr) none();
      none();
      none();
      continue;
    }
    const ClipboardItem& item = rows[i];
    const std::int32_t yi = P + h + P + static_cast<std::int32_t>(i) * h;
    const bool selected = i == selected_row;
    if (selected) {
      shape(DrawOp::Kind::FillRoundedRect, Rect{P, yi, extent(W - 2 * P), extent(h)}, theme_.list_selected_background,
            R * 0.5, 0);
    } else {
      none();
    }
    // With pictures on, every row has a slot for one, drawn once the picture has come.
    std::int32_t line_x = I + P;
    if (pictures_ != nullptr) {
      cairo_surface_t* picture = item.content_type == "image" ? pictures_->find(item.id) : nullptr;
      if (picture != nullptr) {
        const Rect where = picture_rect(picture, line_x, yi, h);
        DrawOp op{.kind = DrawOp::Kind::Picture, .rect = where, .picture = item.id};
        Area reach = reach_of(op, Rect{}, surface_width, surface_height);
        ops.push_back(PlacedOp{std::move(op), std::move(reach)});
        line_x += static_cast<std::int32_t>(where.width) + kPictureGap;
      } else {
        none();
      }
    }
    std::string line = row_line(item);
    const TextStyle& line_style = selected ? selected_style : row_style;
    auto line_extents = renderer_.text_extents(line, line_style);
    if (!line_extents) return std::unexpected(line_extents.error());
    const std::int32_t line_y = (h - line_extents->height) / 2 + yi;
    text(std::move(line), *line_extents, line_x, line_y, line_style);
    if (item.source) {
      // Right-aligned, and drawn even where it overlaps a long row line.
      auto source_extents = renderer_.text_extents(*item.source, source_style);
      if (!source_extents) return std::unexpected(source_extents.error());
      const std::int32_t source_x = W - (source_extents->width + P + I);
      text(*item.source, *source_extents, source_x, (h - source_extents->height) / 2 + yi, source_style);
    } else {
      none();
    }
  }

  const TextStyle footer_style = style(theme_, size * 0.75, theme_.list_secondary_foreground);
  std::string footer = footer_text(rows.size(), total);
  auto footer_extents = renderer_.text_extents(footer, footer_style);
  if (!footer_extents) return std::unexpected(footer_extents.error());
  const std::int32_t footer_y = H - (footer_extents->height + P);
  text(std::move(footer), *footer_extents, P + I, footer_y, footer_style);
  return ops;
}

std::expected<void, panekit_render::RenderError> Popup::paint(const DrawOp& op) {
  switch (op.kind) {
    case DrawOp::Kind::None: return {};
    case DrawOp::Kind::Clear: return renderer_.clear();
    case DrawOp::Kind::StrokeRoundedRect:
      return renderer_.stroke_rounded_rect(op.rect, op.color, op.radius, op.line_width);
    case DrawOp::Kind::FillRoundedRect: return renderer_.fill_rounded_rect(op.rect, op.color, op.radius);
    case DrawOp::Kind::FillRect: return renderer_.fill_rect(op.rect, op.color);
    case DrawOp::Kind::Text: return renderer_.text(op.text, op.x, op.y, op.style);
    case DrawOp::Kind::Picture: {
      cairo_surface_t* picture = pictures_ != nullptr ? pictures_->find(op.picture) : nullptr;
      if (picture == nullptr) return {};
      return renderer_.picture(picture, op.rect);
    }
  }
  return {};
}

std::expected<void, panekit_render::RenderError> Popup::draw(std::string_view query, std::size_t cursor,
                                                             std::span<const ClipboardItem> rows,
                                                             std::size_t selected_row, std::size_t total) {
  const auto started = std::chrono::steady_clock::now();
  auto next = plan(query, cursor, rows, selected_row, total);
  last_frame_.planned = std::chrono::steady_clock::now() - started;
  if (!next) {
    shown_.clear();
    return std::unexpected(next.error());
  }
  // The surface still holds the frame last drawn whole; only the slots that changed since are
  // drawn again, and within their area every operation that reaches it, in frame order, so each
  // pixel there goes through the same operations as in a frame drawn from scratch.
  const std::optional<Area> area = changed_area(shown_, *next);
  // Until this frame is complete the surface holds no frame that a later one could build on.
  shown_.clear();
  last_frame_.whole = !area;
  last_frame_.pixels = 0;
  if (area) {
    for (const Rect& box : *area) last_frame_.pixels += std::size_t{box.width} * box.height;
  }
  if (area) renderer_.clip_to(*area);
  for (const PlacedOp& placed : *next) {
    if (area && !overlaps(placed.reach, *area)) continue;
    if (auto r = paint(placed.op); !r) {
      renderer_.clip_to({});
      return r;
    }
  }
  renderer_.clip_to({});
  shown_ = std::move(*next);
  return {};
}

std::expected<void, AnyError> Popup::blit_surface() {
  const std::uint32_t W = renderer_.surface().width();
  const std::uint32_t H = renderer_.surface().height();

  // The frame goes to the server straight from the renderer's pixel memory: PutImage is written
  // (or copied) before put_image returns, and nothing draws in between, so the surface-to-surface
  // copy and the byte copy would only cost two passes over a megabyte.
  cairo_surface_t* frame = renderer_.surface().raw();
  cairo_surface_flush(frame);
  if (auto status = cairo_surface_status(frame); status != CAIRO_STATUS_SUCCESS)
    return std::unexpected(cairo_error(status));
  const unsigned char* data = cairo_image_surface_get_data(frame);
  if (data == nullptr) return std::unexpected(AnyError(panekit_render::RenderError::surface_creation_failed()));
  const auto row_bytes = static_cast<std::size_t>(W) * 4;
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(frame));

  // Rows padded beyond W pixels are packed first; at the popup's width cairo adds no padding.
  std::vector<std::uint8_t> packed;
  if (stride != row_bytes) {
    packed.resize(row_bytes * H);
    for (std::size_t y = 0; y < H; ++y) std::memcpy(packed.data() + y * row_bytes, data + y * stride, row_bytes);
    data = packed.data();
  }

  // An unsendable PutImage is libxcb's own connection error; only a failed flush is the window
  // layer's error.
  const std::span<const std::uint8_t> pixels(data, row_bytes * H);
  auto put = window_.put_image(gc_, static_cast<std::uint16_t>(W), static_cast<std::uint16_t>(H), pixels);
  if (!put) return std::unexpected(AnyError(put.error()));
  if (auto flushed = window_.conn().flush(); !flushed) return std::unexpected(AnyError(flushed.error()));
  return {};
}

}  // namespace mirrel_picker
