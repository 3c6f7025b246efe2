// Drawing the popup's frame and presenting it with PutImage.
#include "ui.hpp"

#include <cairo.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "panekit_render/surface.hpp"
#include "timing.hpp"

namespace mirrel_picker {
namespace {

using panekit_render::Rect;
using panekit_render::TextStyle;

constexpr std::string_view kHelp = "Enter: select | Del: delete | Esc: close";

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
  // Cut before any continuation byte so the line stays valid UTF-8.
  std::size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(preview[cut]) & 0xC0) == 0x80) --cut;
  line += preview.substr(0, cut);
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
  auto gc = conn.generate_id();
  if (!gc) return std::unexpected(AnyError(gc.error()));
  // An empty value list: every GC attribute keeps its protocol default.
  xcb_create_gc(conn.conn(), *gc, window.id(), 0, nullptr);
  if (auto failed = panekit_x11::send_failure(conn.conn())) return std::unexpected(unsent_request(*failed));
  if (auto flushed = conn.flush(); !flushed) return std::unexpected(AnyError(flushed.error()));
  return Popup(std::move(window), std::move(*renderer), std::move(theme), *gc);
}

Popup::Popup(Popup&& other) noexcept
    : theme_(std::move(other.theme_)),
      renderer_(std::move(other.renderer_)),
      window_(std::move(other.window_)),
      gc_(std::exchange(other.gc_, XCB_NONE)),
      first_frame_drawn_(other.first_frame_drawn_) {}

Popup::~Popup() {
  // Queued only: the connection closes soon after, and the server frees the GC with it anyway.
  if (gc_ != XCB_NONE && window_.id() != XCB_NONE) xcb_free_gc(window_.conn().conn(), gc_);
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
  if (!first && timing::enabled()) timing::frame(drawn_at - started, std::chrono::steady_clock::now() - drawn_at);
  return presented;
}

std::expected<void, panekit_render::RenderError> Popup::draw(std::string_view query, std::size_t cursor,
                                                             std::span<const ClipboardItem> rows,
                                                             std::size_t selected_row, std::size_t total) {
  const auto W = static_cast<std::int32_t>(renderer_.surface().width());
  const auto H = static_cast<std::int32_t>(renderer_.surface().height());
  const auto P = static_cast<std::int32_t>(theme_.padding);
  const auto I = static_cast<std::int32_t>(theme_.item_padding);
  const auto F = static_cast<std::int32_t>(theme_.font_size);
  const double R = theme_.border_radius;
  const auto B = static_cast<double>(theme_.border_width);
  const std::int32_t h = F + 2 * I;
  const double size = theme_.font_size;
  auto extent = [](std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v); };

  if (auto r = renderer_.clear(); !r) return r;
  if (auto r = renderer_.stroke_rounded_rect(Rect{0, 0, extent(W), extent(H)}, theme_.border, R, B); !r) return r;
  if (auto r = renderer_.fill_rounded_rect(Rect{P, P, extent(W - 2 * P), extent(h)}, theme_.input_background, R * 0.5);
      !r) {
    return r;
  }

  const TextStyle label_style = style(theme_, size, theme_.input_placeholder);
  auto label = renderer_.measure_text("Search:", label_style);
  if (!label) return std::unexpected(label.error());
  const auto [lw, lh] = *label;
  const std::int32_t ly = (h - lh) / 2 + P;
  if (auto r = renderer_.text("Search:", I + P, ly, label_style); !r) return r;

  // The query is drawn at the label's y; its own height is not used.
  const TextStyle query_style = style(theme_, size, theme_.input_foreground);
  const std::int32_t qx = I + P + lw + 12;
  if (auto r = renderer_.text(query, qx, ly, query_style); !r) return r;

  std::int32_t cw = 0;
  if (cursor > 0) {
    auto before = renderer_.measure_text(query.substr(0, utf8_byte_offset(query, cursor)), query_style);
    if (!before) return std::unexpected(before.error());
    cw = before->first;
  }
  if (auto r = renderer_.fill_rect(Rect{qx + cw, P + 6, 2, extent(h - 12)}, theme_.input_cursor); !r) return r;

  const TextStyle row_style = style(theme_, size, theme_.list_item_foreground);
  const TextStyle selected_style = style(theme_, size, theme_.list_selected_foreground);
  const TextStyle source_style = style(theme_, size * 0.8, theme_.list_secondary_foreground);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ClipboardItem& item = rows[i];
    const std::int32_t yi = P + h + P + static_cast<std::int32_t>(i) * h;
    const bool selected = i == selected_row;
    if (selected) {
      auto r = renderer_.fill_rounded_rect(Rect{P, yi, extent(W - 2 * P), extent(h)}, theme_.list_selected_background,
                                           R * 0.5);
      if (!r) return r;
    }
    const std::string line = row_line(item);
    const TextStyle& line_style = selected ? selected_style : row_style;
    auto line_size = renderer_.measure_text(line, line_style);
    if (!line_size) return std::unexpected(line_size.error());
    if (auto r = renderer_.text(line, I + P, (h - line_size->second) / 2 + yi, line_style); !r) return r;
    if (item.source) {
      // Right-aligned, and drawn even where it overlaps a long row line.
      auto source_size = renderer_.measure_text(*item.source, source_style);
      if (!source_size) return std::unexpected(source_size.error());
      const auto [sw, sh] = *source_size;
      if (auto r = renderer_.text(*item.source, W - (sw + P + I), (h - sh) / 2 + yi, source_style); !r) return r;
    }
  }

  const TextStyle footer_style = style(theme_, size * 0.75, theme_.list_secondary_foreground);
  const std::string footer = footer_text(rows.size(), total);
  auto footer_size = renderer_.measure_text(footer, footer_style);
  if (!footer_size) return std::unexpected(footer_size.error());
  return renderer_.text(footer, P + I, H - (footer_size->second + P), footer_style);
}

std::expected<void, AnyError> Popup::blit_surface() {
  const std::uint32_t W = renderer_.surface().width();
  const std::uint32_t H = renderer_.surface().height();

  // The frame goes to the server straight from the renderer's pixel memory: xcb writes (or
  // copies) a request's data before xcb_put_image returns, and nothing draws in between, so the
  // surface-to-surface copy and the byte copy would only cost two passes over a megabyte.
  cairo_surface_t* frame = renderer_.surface().raw();
  cairo_surface_flush(frame);
  if (auto status = cairo_surface_status(frame); status != CAIRO_STATUS_SUCCESS) return std::unexpected(cairo_error(status));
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

  const panekit_x11::Connection& conn = window_.conn();
  xcb_put_image(conn.conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, window_.id(), gc_, static_cast<std::uint16_t>(W),
                static_cast<std::uint16_t>(H), 0, 0, 0, window_.depth(), static_cast<std::uint32_t>(row_bytes * H), data);
  if (auto failed = panekit_x11::send_failure(conn.conn())) return std::unexpected(unsent_request(*failed));
  if (auto flushed = conn.flush(); !flushed) return std::unexpected(AnyError(flushed.error()));
  return {};
}

}  // namespace mirrel_picker
