// Telling the window manager's own windows from other clients'.
#include "mirrel_daemon/owner/window_manager.hpp"

#include <optional>

#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

// The window a `_NET_SUPPORTING_WM_CHECK` property of `on` names, when it is one.
std::optional<xcb_window_t> check_window(xcb_connection_t* conn, xcb_window_t on, xcb_atom_t check) {
  auto reply = panekit_x11::wait_reply(conn, xcb_get_property_reply,
                                       xcb_get_property(conn, 0, on, check, XCB_ATOM_WINDOW, 0, 1));
  if (!reply) return std::nullopt;
  const xcb_get_property_reply_t& property = **reply;
  if (property.type != XCB_ATOM_WINDOW || property.format != 32 || xcb_get_property_value_length(&property) != 4) {
    return std::nullopt;
  }
  const xcb_window_t named = *static_cast<const xcb_window_t*>(xcb_get_property_value(&property));
  if (named == XCB_NONE) return std::nullopt;
  return named;
}

}  // namespace

bool made_by_window_manager(xcb_connection_t* conn, xcb_window_t root, xcb_window_t window) {
  if (window == XCB_NONE) return false;
  constexpr std::string_view name = "_NET_SUPPORTING_WM_CHECK";
  auto atom = panekit_x11::wait_reply(conn, xcb_intern_atom_reply,
                                      xcb_intern_atom(conn, 1, static_cast<std::uint16_t>(name.size()), name.data()));
  if (!atom || (*atom)->atom == XCB_ATOM_NONE) return false;
  const xcb_atom_t check = (*atom)->atom;
  const auto wm = check_window(conn, root, check);
  // A window manager that left may leave the root's property behind, naming a window that is gone
  // or reused: only a check window naming itself is the running one's.
  if (!wm || check_window(conn, *wm, check) != wm) return false;
  const std::uint32_t mask = xcb_get_setup(conn)->resource_id_mask;
  return (window & ~mask) == (*wm & ~mask);
}

}  // namespace mirrel::daemon
