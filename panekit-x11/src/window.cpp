// Creating, focusing, grabbing for and releasing a top-level X window.
#include "panekit_x11/window.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace panekit_x11 {
namespace {

constexpr std::uint8_t true_color_class = XCB_VISUAL_CLASS_TRUE_COLOR;

// The first depth-32 TrueColor visual in setup order.
std::optional<xcb_visualid_t> find_argb_visual(const Screen& screen) {
  for (const auto& depth : screen.allowed_depths) {
    if (depth.depth != 32) continue;
    for (const auto& visual : depth.visuals) {
      if (visual.visual_class == true_color_class) return visual.visual_id;
    }
  }
  return std::nullopt;
}

xcb_atom_t window_type_atom(const Atoms& atoms, WindowType type) {
  switch (type) {
    case WindowType::Normal: return atoms.net_wm_window_type_normal;
    case WindowType::Dialog: return atoms.net_wm_window_type_dialog;
    case WindowType::Utility: return atoms.net_wm_window_type_utility;
    case WindowType::PopupMenu: return atoms.net_wm_window_type_popup_menu;
    case WindowType::Splash: return atoms.net_wm_window_type_splash;
  }
  return atoms.net_wm_window_type_popup_menu;
}

std::expected<void, X11Error> change_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                                              const void* data) {
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
  return check_sent(conn);
}

// The request has been queued, or libxcb's own reason why it could not be.
std::expected<void, XcbError> queued(xcb_connection_t* conn) {
  if (auto failed = connection_failure(conn)) return std::unexpected(*failed);
  return {};
}

}  // namespace

void detail::release_window(xcb_connection_t* conn, const WindowIds& ids) noexcept {
  xcb_destroy_window(conn, ids.window);
  // The colormap is freed only after the window that uses it, and only when DestroyWindow could
  // be sent; on a broken connection the server frees both when it closes the client.
  if (!connection_failure(conn) && ids.colormap != XCB_NONE) xcb_free_colormap(conn, ids.colormap);
}

std::expected<Window, X11Error> Window::create(Connection conn, WindowConfig config) {
  auto atoms = Atoms::create(conn);
  if (!atoms) return std::unexpected(atoms.error());

  xcb_connection_t* c = conn.conn();
  const Screen& screen = conn.screen();

  xcb_visualid_t visual = screen.root_visual;
  std::uint8_t depth = screen.root_depth;
  std::optional<xcb_colormap_t> colormap;
  if (config.argb) {
    if (auto argb = find_argb_visual(screen)) {
      auto id = conn.generate_id();
      if (!id) return std::unexpected(id.error());
      xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, *id, screen.root, *argb);
      if (auto failed = send_failure(c)) return std::unexpected(*failed);
      visual = *argb;
      depth = 32;
      colormap = *id;
    } else {
      base::log::warn("panekit_x11::window", "No ARGB visual found, falling back to default");
    }
  }

  std::int32_t x = 0;
  std::int32_t y = 0;
  if (config.position) {
    x = config.position->first;
    y = config.position->second;
  } else {
    // Signed arithmetic on purpose: a window larger than the screen gets a negative origin.
    x = (static_cast<std::int32_t>(screen.width_in_pixels) - static_cast<std::int32_t>(config.width)) / 2;
    y = (static_cast<std::int32_t>(screen.height_in_pixels) - static_cast<std::int32_t>(config.height)) / 2;
  }

  auto id = conn.generate_id();
  if (!id) {
    // No window will use the colormap made above, so it goes back at once.
    if (colormap) xcb_free_colormap(c, *colormap);
    return std::unexpected(id.error());
  }

  // Value list in ascending mask-bit order, as the protocol requires. A window whose depth
  // differs from the root's needs both a border pixel and a colormap, or CreateWindow is BadMatch.
  std::uint32_t mask = XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  std::vector<std::uint32_t> values;
  if (config.background) {
    mask |= XCB_CW_BACK_PIXEL;
    values.push_back(*config.background);
  }
  values.push_back(0);  // border pixel
  values.push_back(config.override_redirect ? 1 : 0);
  values.push_back(window_event_mask);
  if (colormap) {
    mask |= XCB_CW_COLORMAP;
    values.push_back(*colormap);
  }
  xcb_create_window(c, depth, *id, screen.root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(config.width), static_cast<std::uint16_t>(config.height),
                    static_cast<std::uint16_t>(config.border_width), XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask,
                    values.data());
  // Without a sent CreateWindow there is no window to release; a colormap made above is left to
  // the server's clean-up, since the same broken connection could not free it either.
  if (auto failed = send_failure(c)) return std::unexpected(*failed);

  // From here on the owner exists, so any failure below destroys the half-made window on return.
  Window window(std::move(conn), *atoms);
  window.ids_ = {window.conn_.shared_conn(), {*id, colormap.value_or(XCB_NONE)}};
  window.visual_ = visual;
  window.depth_ = depth;
  window.x_ = x;
  window.y_ = y;
  window.width_ = config.width;
  window.height_ = config.height;

  const Atoms& a = window.atoms_;
  const auto title_len = static_cast<std::uint32_t>(config.title.size());
  if (auto r = change_property(c, *id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title_len, config.title.data()); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = change_property(c, *id, a.net_wm_name, a.utf8_string, 8, title_len, config.title.data()); !r) {
    return std::unexpected(r.error());
  }
  if (!config.class_name.empty()) {
    // WM_CLASS is instance name and class name, each ending in a zero byte.
    std::string wm_class = config.class_name;
    wm_class.push_back('\0');
    wm_class += config.class_name;
    wm_class.push_back('\0');
    auto r = change_property(c, *id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(wm_class.size()),
                             wm_class.data());
    if (!r) return std::unexpected(r.error());
  }
  const xcb_atom_t type = window_type_atom(a, config.window_type);
  if (auto r = change_property(c, *id, a.net_wm_window_type, XCB_ATOM_ATOM, 32, 1, &type); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = set_protocols(c, *id, a); !r) return std::unexpected(r.error());
  if (config.map_on_create) {
    if (auto r = window.map(); !r) return std::unexpected(r.error());
  }
  if (auto r = window.conn_.flush(); !r) return std::unexpected(r.error());
  return window;
}

std::expected<void, X11Error> Window::map() const {
  xcb_map_window(conn_.conn(), id());
  return check_sent(conn_.conn());
}

std::expected<void, X11Error> Window::unmap() const {
  xcb_unmap_window(conn_.conn(), id());
  return check_sent(conn_.conn());
}

std::expected<void, X11Error> Window::focus() const {
  xcb_set_input_focus(conn_.conn(), XCB_INPUT_FOCUS_POINTER_ROOT, id(), XCB_CURRENT_TIME);
  return check_sent(conn_.conn());
}

std::expected<void, X11Error> Window::grab_keyboard_with_retry(std::uint32_t attempts, std::uint64_t delay_ms) const {
  xcb_connection_t* c = conn_.conn();
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    auto cookie = xcb_grab_keyboard(c, 0, id(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (auto sent = check_sent(c); !sent) return std::unexpected(sent.error());
    auto reply = wait_reply(c, xcb_grab_keyboard_reply, cookie);
    if (!reply) return std::unexpected(reply.error());
    // AlreadyGrabbed (often the launcher's own key grab, still live), InvalidTime, NotViewable
    // and Frozen come as a status in a successful reply, not as X errors: they are retried.
    if ((*reply)->status == XCB_GRAB_STATUS_SUCCESS) return {};
    if (attempt < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  return std::unexpected(X11Error::keyboard_grab_failed());
}

std::expected<void, X11Error> Window::ungrab_keyboard() const {
  xcb_ungrab_keyboard(conn_.conn(), XCB_CURRENT_TIME);
  return check_sent(conn_.conn());
}

std::expected<GraphicsContext, XcbError> Window::create_gc(std::uint32_t gc_id) const {
  xcb_connection_t* c = conn_.conn();
  // An empty value list: every GC attribute keeps its protocol default.
  xcb_create_gc(c, gc_id, id(), 0, nullptr);
  if (auto sent = queued(c); !sent) return std::unexpected(sent.error());
  return GraphicsContext(conn_.shared_conn(), gc_id);
}

std::expected<void, XcbError> Window::put_image(const GraphicsContext& gc, std::uint16_t width, std::uint16_t height,
                                                std::span<const std::uint8_t> pixels) const {
  // The data length travels in a 32-bit field; a longer image cannot be encoded at all, and the
  // connection stays usable since nothing was queued.
  if (pixels.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(XcbError::connection(XCB_CONN_CLOSED_REQ_LEN_EXCEED));
  }
  xcb_connection_t* c = conn_.conn();
  // libxcb writes (or copies) the data before xcb_put_image returns, so the caller's buffer is
  // free again on return; it switches BIG-REQUESTS on by itself for an image over 256 KiB.
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id(), gc.get(), width, height, 0, 0, 0, depth_,
                static_cast<std::uint32_t>(pixels.size()), pixels.data());
  return queued(c);
}

std::expected<void, X11Error> Window::set_protocols(xcb_connection_t* conn, xcb_window_t window, const Atoms& atoms) {
  const xcb_atom_t protocols[2] = {atoms.wm_delete_window, atoms.wm_take_focus};
  return change_property(conn, window, atoms.wm_protocols, XCB_ATOM_ATOM, 32, 2, protocols);
}

}  // namespace panekit_x11
