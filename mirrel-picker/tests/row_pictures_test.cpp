// The image rows' pictures: decoding only what a picture may be, asking a scripted daemon for the
// image rows on screen once each, and the popup drawing them at the row's height beside the text,
// redrawn over an earlier frame exactly as from scratch, and not at all without them.
#include "row_pictures.hpp"

#include <cairo.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/window.hpp"
#include "popup_startup.hpp"
#include "test_support/fake_daemon.hpp"
#include "test_support/xvfb.hpp"
#include "ui.hpp"

namespace {

using mirrel_picker::ClipboardItem;
using mirrel_picker::decode_picture;
using mirrel_picker::Popup;
using mirrel_picker::RowPictures;
using test_support::DaemonConnection;
using test_support::FakeDaemon;
namespace protocol = mirrel::ipc::protocol;

constexpr std::uint32_t kRed = 0xFFFF0000u;

// A `width` x `height` PNG of pure red, as cairo writes it.
std::string red_png(int width, int height) {
  panekit_render::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface.get(),
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  return png;
}

// `png` with its header's size changed to `width` x `height` (its checksum left as it was).
std::string claiming(std::string png, std::uint32_t width, std::uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  return png;
}

TEST(DecodePicture, DecodesASmallPngAndRefusesWhatNoPictureIsBeforeDecoding) {
  auto decoded = decode_picture(red_png(5, 4));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(cairo_image_surface_get_width(decoded->get()), 5);
  EXPECT_EQ(cairo_image_surface_get_height(decoded->get()), 4);
  cairo_surface_flush(decoded->get());
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(decoded->get())), kRed);

  const std::string png = red_png(5, 4);
  const std::pair<const char*, std::string> refused[] = {
      {"a header claiming 100000 x 100000", claiming(png, 100'000, 100'000)},
      {"one side past the bound", red_png(protocol::kThumbnailSide + 1, 1)},
      {"no pixels", claiming(png, 0, 4)},
      {"cut short", png.substr(0, png.size() - 20)},
      {"a header and noise", png.substr(0, 33) + std::string(64, '\x5a')},
      {"not a PNG", "GIF89a and more bytes than a header needs"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : refused) {
    EXPECT_FALSE(decode_picture(bytes).has_value()) << name;
  }
}

ClipboardItem row(std::uint64_t id, bool image) {
  return ClipboardItem{id, image ? "image/png 40x30, 1 KiB" : "some text", image ? "image" : "text", false,
                       std::nullopt};
}

std::string picture_reply(std::uint64_t id, const std::string& png) {
  return protocol::write_response(
             {true, protocol::thumbnail_to_json(protocol::EntryThumbnail{id, png}), std::nullopt}) +
         "\n";
}

// Pumps until nothing is under way, waiting on the socket as the popup's loop does.
void pump_all(RowPictures& pictures) {
  while (true) {
    pictures.pump();
    const auto waiting = pictures.waiting();
    if (!waiting) return;
    pollfd fd = *waiting;
    ::poll(&fd, 1, -1);
  }
}

// Each image row on screen is asked for once, top row first; texts never. A picture, none, one
// that does not decode, a refusal, another entry's picture and a reply too long to read each end
// as they should: only the first is drawn.
TEST(RowPictures, AsksForEachImageRowOnceAndKeepsOnlyPicturesThatDecode) {
  const std::string png = red_png(40, 30);
  const std::string long_reply = picture_reply(6, std::string(protocol::kMaxThumbnailBytes + 4096, 'x'));
  FakeDaemon daemon({
      FakeDaemon::reply(picture_reply(1, png)),
      FakeDaemon::reply(R"({"success":true,"data":null,"error":null})"
                        "\n"),
      FakeDaemon::reply(picture_reply(3, claiming(png, 100'000, 100'000))),
      FakeDaemon::reply(R"({"success":false,"data":null,"error":"no entry with id 4"})"
                        "\n"),
      FakeDaemon::reply(picture_reply(1, png)),
      FakeDaemon::reply(long_reply),
  });
  RowPictures pictures(daemon.path());
  const std::vector<ClipboardItem> rows = {row(1, true), row(9, false), row(2, true), row(3, true),
                                           row(4, true), row(5, true),  row(6, true)};
  pictures.want(rows);
  EXPECT_EQ(pictures.waiting(), std::nullopt) << "nothing is sent before the loop pumps";
  pump_all(pictures);
  pictures.want(rows);  // the same rows again, as every frame does
  pump_all(pictures);
  daemon.join();

  const std::vector<std::string> expected = {
      R"({"command":"thumbnail","id":1})"
      "\n",
      R"({"command":"thumbnail","id":2})"
      "\n",
      R"({"command":"thumbnail","id":3})"
      "\n",
      R"({"command":"thumbnail","id":4})"
      "\n",
      R"({"command":"thumbnail","id":5})"
      "\n",
      R"({"command":"thumbnail","id":6})"
      "\n",
  };
  EXPECT_EQ(daemon.requests(), expected);
  ASSERT_NE(pictures.find(1), nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(pictures.find(1)), 40);
  for (std::uint64_t id : {2, 3, 4, 5, 6, 9}) EXPECT_EQ(pictures.find(id), nullptr) << id;
}

// A daemon that never answers holds no pump: the request stays under way, and dropping it
// abandons the request.
TEST(RowPictures, ADaemonThatNeverAnswersHoldsNothing) {
  FakeDaemon daemon({FakeDaemon::never_answer()});
  std::optional<RowPictures> pictures(std::in_place, daemon.path());
  const std::vector<ClipboardItem> rows = {row(1, true)};
  pictures->want(rows);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(pictures->pump());
  EXPECT_NE(pictures->waiting(), std::nullopt);
  EXPECT_EQ(pictures->find(1), nullptr);
  pictures.reset();
  daemon.join();
}

Popup make_popup() {
  auto conn = panekit_x11::Connection::connect(test_support::shared_display());
  EXPECT_TRUE(conn.has_value());
  panekit_x11::WindowConfig config;
  config.width = mirrel_picker::kPopupWidth;
  config.height = mirrel_picker::kPopupHeight;
  config.argb = true;
  auto window = panekit_x11::Window::create(*conn, std::move(config));
  EXPECT_TRUE(window.has_value());
  auto popup = Popup::create(std::move(*window));
  EXPECT_TRUE(popup.has_value());
  return std::move(*popup);
}

struct Frame {
  std::vector<std::uint8_t> bytes;
  int stride = 0;
  std::uint32_t at(int x, int y) const {
    return *reinterpret_cast<const std::uint32_t*>(bytes.data() + static_cast<std::size_t>(y) * stride + x * 4);
  }
};

Frame draw(Popup& popup, const std::vector<ClipboardItem>& rows) {
  EXPECT_TRUE(popup.draw("", 0, rows, 0, rows.size()).has_value());
  popup.renderer().flush();
  return Frame{popup.renderer().surface().data().value_or(std::vector<std::uint8_t>{}),
               popup.renderer().surface().stride()};
}

// The red pixels of `frame`, as the box around them; nothing when there are none.
std::optional<panekit_render::Rect> red_box(const Frame& frame) {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  for (int y = 0; y < static_cast<int>(mirrel_picker::kPopupHeight); ++y) {
    for (int x = 0; x < static_cast<int>(mirrel_picker::kPopupWidth); ++x) {
      if (frame.at(x, y) != kRed) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return std::nullopt;
  return panekit_render::Rect{x0, y0, static_cast<std::uint32_t>(x1 - x0 + 1), static_cast<std::uint32_t>(y1 - y0 + 1)};
}

TEST(PopupPictures, AnImageRowShowsItsPictureAtTheRowsHeightAndNothingChangesWithoutThem) {
  FakeDaemon daemon({FakeDaemon::reply(picture_reply(2, red_png(40, 30)))});
  RowPictures pictures(daemon.path());
  const std::vector<ClipboardItem> rows = {row(1, false), row(2, true), row(3, true)};
  pictures.want(rows);
  pump_all(pictures);
  daemon.join();
  ASSERT_NE(pictures.find(2), nullptr);

  Popup plain = make_popup();
  const Frame without = draw(plain, rows);
  EXPECT_EQ(red_box(without), std::nullopt);

  // The frame before the picture came, then the one after: drawn over it as from scratch.
  Popup reused = make_popup();
  reused.use_pictures(&pictures);
  (void)draw(reused, {row(1, false), row(2, false), row(3, true)});
  const Frame with = draw(reused, rows);
  Popup fresh = make_popup();
  fresh.use_pictures(&pictures);
  EXPECT_TRUE(draw(fresh, rows).bytes == with.bytes);

  const auto box = red_box(with);
  ASSERT_TRUE(box.has_value()) << "no picture drawn";
  const auto& theme = reused.renderer().theme();
  const auto row_height = static_cast<std::int32_t>(theme.font_size + 2 * theme.item_padding);
  const auto first_row = static_cast<std::int32_t>(2 * theme.padding) + row_height;
  // In the second row, at its height less a margin each side, 4:3, at the row's left edge.
  EXPECT_GE(box->y, first_row + row_height);
  EXPECT_LE(box->y + static_cast<std::int32_t>(box->height), first_row + 2 * row_height);
  EXPECT_GE(box->height, static_cast<std::uint32_t>(row_height - 6));
  EXPECT_NEAR(static_cast<double>(box->width) / box->height, 4.0 / 3.0, 0.1);
  EXPECT_EQ(box->x, static_cast<std::int32_t>(theme.padding + theme.item_padding));

  // Pictures dropped again: the frame is the plain one.
  reused.use_pictures(nullptr);
  EXPECT_TRUE(draw(reused, rows).bytes == without.bytes);
}

}  // namespace
