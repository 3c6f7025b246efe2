// A separate X client that drives the picker from outside: finds its popup, types with XTest,
// reads the pixels back and saves them as PNG. Used by the end-to-end tests and the demo.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace x_driver {

/// Pixels of a window read back with GetImage, as 32-bit words (0x00RRGGBB for depth 24,
/// 0xAARRGGBB for depth 32).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t rgb(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; }
};

class XClient {
 public:
  explicit XClient(const std::string& display);
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  ~XClient();

  bool ok() const;
  xcb_connection_t* raw() const { return conn_; }
  xcb_window_t root() const;

  /// A mapped top-level window whose WM_CLASS instance is `instance`, if there is one now.
  std::optional<xcb_window_t> find_window(std::string_view instance);
  /// Polls for `find_window` until `limit`.
  std::optional<xcb_window_t> wait_for_window(std::string_view instance, std::chrono::milliseconds limit);

  std::optional<Image> capture(xcb_window_t window);
  /// Captures until `ready` holds or `limit` passes; returns the last capture.
  std::optional<Image> wait_for_frame(xcb_window_t window, const std::function<bool(const Image&)>& ready,
                                      std::chrono::milliseconds limit);

  /// Press and release of one key by its keycode, through XTest, flushed.
  void tap(std::uint8_t keycode);
  /// Types printable ASCII with the US keycodes (shift for upper case and symbols).
  void type(std::string_view text);
  /// A round trip: everything sent before has been processed by the server.
  void sync();

  /// GrabKeyboard on the root window for this client; true when granted.
  bool grab_keyboard();
  void ungrab_keyboard();

  /// Sends `window` the window manager's close request: a WM_PROTOCOLS ClientMessage carrying
  /// WM_DELETE_WINDOW.
  void send_delete_window(xcb_window_t window);

  /// Writes the image as an opaque PNG; false when cairo cannot.
  static bool save_png(const Image& image, const std::string& path);

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

/// Keycodes of the US layout that the picker understands.
namespace keycode {
inline constexpr std::uint8_t escape = 9, backspace = 22, tab = 23, enter = 36, shift = 50, space = 65, f5 = 71,
                              home = 110, up = 111, page_up = 112, left = 113, right = 114, end = 115, down = 116,
                              page_down = 117, del = 119, control = 37;
}

}  // namespace x_driver
