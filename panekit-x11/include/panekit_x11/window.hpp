// A top-level X window owned by one object: creation with its properties, focus and keyboard grab.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "panekit_x11/atoms.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/error.hpp"
#include "panekit_x11/resource.hpp"

namespace panekit_x11 {

/// The value written to `_NET_WM_WINDOW_TYPE`.
enum class WindowType { Normal, Dialog, Utility, PopupMenu, Splash };

/// The event mask every window selects: key, button, crossing, motion, exposure, structure and
/// focus events.
inline constexpr std::uint32_t window_event_mask = 0x22807F;

/// The parameters of `Window::create`.
struct WindowConfig {
  std::string title{};                        ///< WM_NAME and _NET_WM_NAME
  std::string class_name{};                   ///< instance and class of WM_CLASS; unset when empty
  std::optional<std::uint32_t> background{};  ///< background pixel, sent only when present
  std::uint32_t width = 400;
  std::uint32_t height = 300;
  std::optional<std::pair<std::int32_t, std::int32_t>> position{};  ///< absent: centred on the screen
  std::uint32_t border_width = 0;
  bool override_redirect = true;
  bool map_on_create = true;
  bool argb = false;  ///< ask for a 32-bit TrueColor visual
  WindowType window_type = WindowType::PopupMenu;
};

namespace detail {
/// A window and the colormap made for it (XCB_NONE when none), released as one so that
/// DestroyWindow always goes before FreeColormap, also when a window is assigned over.
struct WindowIds {
  xcb_window_t window = XCB_NONE;
  xcb_colormap_t colormap = XCB_NONE;
};
/// Queues DestroyWindow, then FreeColormap when there is a colormap and DestroyWindow could be sent.
void release_window(xcb_connection_t* conn, const WindowIds& ids) noexcept;
}  // namespace detail

/// A live top-level window; it owns its X window, its colormap when it made one, and a copy of
/// the connection. Move-only; releasing it queues DestroyWindow, then FreeColormap when it owns
/// a colormap; nothing is flushed.
class Window {
 public:
  /// Interns the atom table, picks the visual, creates the window with its properties, maps it
  /// when asked and flushes. A window that cannot be finished is destroyed before the error
  /// returns. Blocks for the atom table's round trip.
  static std::expected<Window, X11Error> create(Connection conn, WindowConfig config);

  /// Queues MapWindow; `Connection` when the request cannot be sent.
  std::expected<void, X11Error> map() const;
  /// Queues UnmapWindow, taking the window off the screen ahead of its release; `Connection`
  /// when the request cannot be sent.
  std::expected<void, X11Error> unmap() const;
  /// Queues SetInputFocus (revert to PointerRoot, CurrentTime); `Connection` when unsendable.
  std::expected<void, X11Error> focus() const;
  /// Grabs the keyboard for the window, trying `attempts` times `delay_ms` apart while another
  /// client still holds it; sleeps the calling thread between attempts, never after the last.
  /// `KeyboardGrabFailed` when every attempt is refused (or `attempts` is 0, sending nothing),
  /// `Connection` or `Reply` at once when a request or its reply fails.
  std::expected<void, X11Error> grab_keyboard_with_retry(std::uint32_t attempts, std::uint64_t delay_ms) const;
  /// Queues UngrabKeyboard with CurrentTime; `Connection` when the request cannot be sent.
  std::expected<void, X11Error> ungrab_keyboard() const;
  /// Queues CreateGC for `gc_id` (from `Connection::generate_id`) on the window, every attribute at
  /// its protocol default; nothing is flushed. The owner queues FreeGC when released. Fails with
  /// libxcb's own connection error when the request cannot be sent.
  std::expected<GraphicsContext, XcbError> create_gc(std::uint32_t gc_id) const;
  /// Queues one PutImage of `pixels` at the window's origin through `gc`: ZPixmap at the window's
  /// depth, `height` rows of `width` 32-bit pixels in the machine's byte order with no padding
  /// between rows; nothing is flushed. Fails with libxcb's own connection error when the request
  /// cannot be sent: a broken connection, or an image longer than the server's maximum request
  /// (for example without BIG-REQUESTS), which libxcb answers by closing the connection.
  std::expected<void, XcbError> put_image(const GraphicsContext& gc, std::uint16_t width, std::uint16_t height,
                                          std::span<const std::uint8_t> pixels) const;
  /// Queues WM_PROTOCOLS = [WM_DELETE_WINDOW, WM_TAKE_FOCUS] on `window`.
  static std::expected<void, X11Error> set_protocols(xcb_connection_t* conn, xcb_window_t window, const Atoms& atoms);

  /// The window's own copy of the connection.
  const Connection& conn() const { return conn_; }
  /// The colormap made for the 32-bit visual, owned by the window; absent otherwise.
  std::optional<xcb_colormap_t> colormap() const {
    if (ids_.get().colormap == XCB_NONE) return std::nullopt;
    return ids_.get().colormap;
  }
  /// The atom table interned during `create`.
  const Atoms& atoms() const { return atoms_; }
  /// The requested left edge; later moves are not followed.
  std::int32_t x() const { return x_; }
  /// The requested top edge.
  std::int32_t y() const { return y_; }
  /// The width from the configuration.
  std::uint32_t width() const { return width_; }
  /// The height from the configuration.
  std::uint32_t height() const { return height_; }
  /// The X window id; XCB_NONE once moved from.
  xcb_window_t id() const { return ids_.get().window; }
  /// The visual the window was created with.
  xcb_visualid_t visual() const { return visual_; }
  /// 32 with the ARGB visual, else the root depth.
  std::uint8_t depth() const { return depth_; }

 private:
  Window(Connection conn, Atoms atoms) : conn_(std::move(conn)), atoms_(atoms) {}

  Connection conn_;
  XResource<detail::WindowIds, detail::release_window> ids_;  // empty once moved from
  Atoms atoms_;
  std::int32_t x_ = 0;
  std::int32_t y_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  xcb_visualid_t visual_ = 0;
  std::uint8_t depth_ = 0;
};

}  // namespace panekit_x11
