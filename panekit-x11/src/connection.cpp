// Opening the X connection, copying the chosen screen, and the basic requests every part needs.
#include "panekit_x11/connection.hpp"

#include <poll.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace panekit_x11 {
namespace {

Screen copy_screen(const xcb_screen_t& s) {
  Screen screen;
  screen.root = s.root;
  screen.default_colormap = s.default_colormap;
  screen.white_pixel = s.white_pixel;
  screen.black_pixel = s.black_pixel;
  screen.current_input_masks = s.current_input_masks;
  screen.width_in_pixels = s.width_in_pixels;
  screen.height_in_pixels = s.height_in_pixels;
  screen.width_in_millimeters = s.width_in_millimeters;
  screen.height_in_millimeters = s.height_in_millimeters;
  screen.min_installed_maps = s.min_installed_maps;
  screen.max_installed_maps = s.max_installed_maps;
  screen.root_visual = s.root_visual;
  screen.backing_stores = s.backing_stores;
  screen.save_unders = s.save_unders;
  screen.root_depth = s.root_depth;
  for (auto d = xcb_screen_allowed_depths_iterator(&s); d.rem; xcb_depth_next(&d)) {
    Depth depth{d.data->depth, {}};
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      depth.visuals.push_back({v.data->visual_id, v.data->_class, v.data->bits_per_rgb_value, v.data->colormap_entries,
                               v.data->red_mask, v.data->green_mask, v.data->blue_mask});
    }
    screen.allowed_depths.push_back(std::move(depth));
  }
  return screen;
}

// The screen number a display string names (".N" after the display), 0 when it names none.
std::optional<int> named_screen(const std::optional<std::string>& display_name) {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  if (xcb_parse_display(display_name ? display_name->c_str() : nullptr, &host, &display, &screen) == 0) {
    return std::nullopt;
  }
  std::free(host);
  return screen;
}

}  // namespace

std::optional<XcbError> connection_failure(xcb_connection_t* conn) {
  if (int code = xcb_connection_has_error(conn)) return XcbError::connection(code);
  return std::nullopt;
}

std::optional<X11Error> send_failure(xcb_connection_t* conn) {
  if (auto failed = connection_failure(conn)) return X11Error::connection(*failed);
  return std::nullopt;
}

XcbError reply_failure(xcb_connection_t* conn, const xcb_generic_error_t* error) {
  if (error != nullptr) return XcbError::protocol(*error);
  int code = xcb_connection_has_error(conn);
  return XcbError::connection(code != 0 ? code : XCB_CONN_ERROR);
}

std::expected<Connection, X11Error> Connection::connect(std::optional<std::string> display_name) {
  int screen_number = 0;
  // xcb_connect never returns null: a failed connection is an error object that must still be
  // released with xcb_disconnect.
  xcb_connection_t* raw = xcb_connect(display_name ? display_name->c_str() : nullptr, &screen_number);
  if (int code = xcb_connection_has_error(raw)) {
    xcb_disconnect(raw);
    // libxcb itself refuses a display string whose screen the setup lacks; that is the invalid
    // screen number, not a failure to reach the server.
    if (code == XCB_CONN_CLOSED_INVALID_SCREEN) {
      if (auto named = named_screen(display_name); named && *named >= 0) {
        return std::unexpected(X11Error::invalid_screen(static_cast<std::size_t>(*named)));
      }
    }
    return std::unexpected(X11Error::connection_failed(XcbError::connection(code)));
  }
  std::shared_ptr<xcb_connection_t> conn(raw, base::CDeleter<xcb_disconnect>{});

  const xcb_setup_t* setup = xcb_get_setup(raw);
  const auto index = static_cast<std::size_t>(screen_number < 0 ? 0 : screen_number);
  auto roots = xcb_setup_roots_iterator(setup);
  if (screen_number < 0 || index >= static_cast<std::size_t>(roots.rem)) {
    return std::unexpected(X11Error::invalid_screen(index));
  }
  for (std::size_t i = 0; i < index; ++i) xcb_screen_next(&roots);
  return Connection(std::move(conn), copy_screen(*roots.data), index);
}

std::expected<std::uint32_t, X11Error> Connection::generate_id() const {
  const std::uint32_t id = xcb_generate_id(conn());
  // libxcb answers -1 both on a broken connection and when XC-MISC has no range left.
  if (id == static_cast<std::uint32_t>(-1)) {
    if (int code = xcb_connection_has_error(conn())) {
      return std::unexpected(X11Error::reply_or_id(XcbError::connection(code)));
    }
    return std::unexpected(X11Error::reply_or_id(XcbError::ids_exhausted()));
  }
  return id;
}

std::expected<xcb_atom_t, X11Error> Connection::intern_atom(std::string_view name, bool only_if_exists) const {
  // The name's length travels in a 16-bit field: a longer name cannot be encoded, and cutting it
  // would intern a different atom. The connection itself stays usable.
  if (name.size() > 0xFFFF) {
    return std::unexpected(X11Error::connection(XcbError::connection(XCB_CONN_CLOSED_REQ_LEN_EXCEED)));
  }
  auto cookie = xcb_intern_atom(conn(), only_if_exists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data());
  if (auto failed = send_failure(conn())) return std::unexpected(*failed);
  auto reply = wait_reply(conn(), xcb_intern_atom_reply, cookie);
  if (!reply) return std::unexpected(reply.error());
  // The server answers None only for only-if-exists on a name it has never seen.
  if ((*reply)->atom == XCB_ATOM_NONE) return std::unexpected(X11Error::atom_not_found(std::string(name)));
  return (*reply)->atom;
}

std::expected<void, X11Error> Connection::flush() const {
  if (xcb_flush(conn()) <= 0) {
    int code = xcb_connection_has_error(conn());
    return std::unexpected(X11Error::connection(XcbError::connection(code != 0 ? code : XCB_CONN_ERROR)));
  }
  return {};
}

std::expected<void, X11Error> Connection::round_trip() const {
  // The server handles one client's requests in order, so once it answers this one, everything
  // queued before it has taken effect.
  auto reply = wait_reply(conn(), xcb_get_input_focus_reply, xcb_get_input_focus(conn()));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

bool Connection::wait_readable(std::chrono::nanoseconds timeout) const {
  // Rounded up, so a wait shorter than a millisecond still sleeps rather than spinning.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  const int bounded = static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
  pollfd p{fd(), POLLIN, 0};
  return ::poll(&p, 1, bounded) > 0;
}

std::expected<std::optional<EventPtr>, X11Error> Connection::poll_event() const {
  EventPtr event(xcb_poll_for_event(conn()));
  if (event) return std::optional<EventPtr>(std::move(event));
  // A null event means either an empty queue or a dead connection; only the latter is an error.
  if (auto failed = send_failure(conn())) return std::unexpected(*failed);
  return std::optional<EventPtr>();
}

}  // namespace panekit_x11
