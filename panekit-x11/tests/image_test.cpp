// Graphics contexts owned by one object, and images put on a window and read back from the server.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "panekit_x11/reply.hpp"
#include "panekit_x11/resource.hpp"
#include "panekit_x11/window.hpp"
#include "test_support/xvfb.hpp"
#include "x11_test_util.hpp"

namespace panekit_x11 {
namespace {

using testing::connect_to;
using testing::make_window;

GraphicsContext make_gc(const Window& window) {
  auto id = window.conn().generate_id();
  if (!id) throw std::runtime_error(id.error().debug());
  auto gc = window.create_gc(*id);
  if (!gc) throw std::runtime_error(gc.error().debug());
  return std::move(*gc);
}

// Whether the server still knows `gc`: ChangeGC on a freed one is BadGContext.
bool gc_exists(xcb_connection_t* c, xcb_gcontext_t gc) {
  const std::uint32_t foreground = 0;
  Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_change_gc_checked(c, gc, XCB_GC_FOREGROUND, &foreground)));
  return !error;
}

// The window's pixels as GetImage returns them in ZPixmap: one 32-bit word per pixel, row by row.
std::vector<std::uint32_t> read_pixels(xcb_connection_t* c, xcb_window_t window, std::uint16_t w, std::uint16_t h) {
  auto image = wait_reply(c, xcb_get_image_reply, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, ~0u));
  if (!image) return {};
  std::vector<std::uint32_t> words(static_cast<std::size_t>(w) * h);
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image->get()));
  if (length != words.size() * 4) return {};
  std::memcpy(words.data(), xcb_get_image_data(image->get()), length);
  return words;
}

TEST(GraphicsContext, IsFreedOnceWhenReleasedMovedOrAssignedOver) {
  Connection conn = connect_to(test_support::shared_display());
  xcb_connection_t* c = conn.conn();
  Window window = make_window(conn, {.map_on_create = false});

  xcb_gcontext_t released = XCB_NONE;
  {
    GraphicsContext gc = make_gc(window);
    released = gc.get();
    EXPECT_TRUE(gc_exists(c, released));
  }
  EXPECT_FALSE(gc_exists(c, released));

  GraphicsContext kept = make_gc(window);
  const xcb_gcontext_t kept_id = kept.get();
  {
    GraphicsContext moved(std::move(kept));
    EXPECT_FALSE(kept);
    EXPECT_EQ(kept.get(), XCB_NONE);
    kept = std::move(moved);  // the moved-from owner frees nothing when it goes
  }
  EXPECT_TRUE(gc_exists(c, kept_id));

  GraphicsContext replaced = make_gc(window);
  const xcb_gcontext_t replaced_id = replaced.get();
  replaced = std::move(kept);
  EXPECT_FALSE(gc_exists(c, replaced_id));
  EXPECT_TRUE(gc_exists(c, kept_id));
}

TEST(PutImage, PixelsReachTheWindowUnchangedAtItsDepth) {
  struct Case {
    bool argb;
    std::uint32_t compared_bits;  // a depth-24 window keeps no alpha byte
  };
  for (const Case& c : {Case{true, 0xFFFFFFFF}, Case{false, 0x00FFFFFF}}) {
    Connection conn = connect_to(test_support::shared_display());
    // Off in a corner no other test uses, so nothing covers the pixels read back.
    Window window = make_window(conn, {.width = 4, .height = 3, .position = std::pair{1900, 1060}, .argb = c.argb});
    GraphicsContext gc = make_gc(window);
    const std::vector<std::uint32_t> sent = {
        0xFF102030, 0xFF405060, 0x80201008, 0x00000000, 0xFFFFFFFF, 0xFF000000,
        0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x7F7F7F7F, 0xFF123456, 0xFFABCDEF,
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sent.data());
    ASSERT_TRUE(window.put_image(gc, 4, 3, {bytes, sent.size() * 4}).has_value());
    ASSERT_TRUE(conn.flush().has_value());

    const std::vector<std::uint32_t> read = read_pixels(conn.conn(), window.id(), 4, 3);
    ASSERT_EQ(read.size(), sent.size()) << "argb " << c.argb;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(read[i] & c.compared_bits, sent[i] & c.compared_bits) << "argb " << c.argb << " pixel " << i;
    }
  }
}

TEST(PutImage, AnImageOverTheServersMaximumRequestIsLibxcbsOwnConnectionError) {
  // Its own connection: libxcb closes a connection asked to send a request it cannot carry.
  Connection conn = connect_to(test_support::shared_display());
  xcb_connection_t* c = conn.conn();
  Window window = make_window(conn, {.width = 8, .height = 8, .map_on_create = false});
  GraphicsContext gc = make_gc(window);

  // The maximum counts 4-byte units and already includes BIG-REQUESTS when the server has it.
  const std::size_t max_bytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  const std::uint16_t width = 4096;
  const auto height = static_cast<std::uint16_t>(max_bytes / (width * 4) + 1);
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);

  auto put = window.put_image(gc, width, height, pixels);
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error(), XcbError::connection(XCB_CONN_CLOSED_REQ_LEN_EXCEED));
  EXPECT_EQ(put.error().message(), "request length exceeds the server's maximum");
  EXPECT_TRUE(put.error().causes().empty());

  // The connection stays closed: the next request cannot be sent either, and a flush is the
  // window layer's own error.
  auto id = conn.generate_id();
  auto second = window.create_gc(id.value_or(1));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), XcbError::connection(XCB_CONN_CLOSED_REQ_LEN_EXCEED));
  auto flushed = conn.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), X11Error::connection(XcbError::connection(XCB_CONN_CLOSED_REQ_LEN_EXCEED)));
}

}  // namespace
}  // namespace panekit_x11
