// The window, class and process of a selection's owner, as words.
#include "mirrel_daemon/selection/window_owner.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "base/debug_quote.hpp"
#include "mirrel_daemon/selection/window_class.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

// The first 32-bit value of `property` on `window` when it is of `type`.
std::optional<std::uint32_t> card32(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  panekit_x11::Reply<xcb_get_property_reply_t> reply{
      xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, property, type, 0, 1), nullptr)};
  if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
  return value;
}

}  // namespace

std::string describe_window_owner(xcb_connection_t* conn, const SelectionAtoms& atoms, xcb_window_t window) {
  std::string text = fmt::format("window 0x{:x}", window);
  const auto found = find_window_class(conn, atoms, window);
  auto pid = card32(conn, window, atoms.net_wm_pid, XCB_ATOM_CARDINAL);
  if (!pid) {
    if (auto leader = card32(conn, window, atoms.wm_client_leader, XCB_ATOM_WINDOW)) {
      pid = card32(conn, *leader, atoms.net_wm_pid, XCB_ATOM_CARDINAL);
    }
  }
  if (!found && !pid) return text + ", no WM_CLASS or _NET_WM_PID";
  if (found) {
    text += fmt::format(", WM_CLASS {} {}", base::debug_quoted(found->instance), base::debug_quoted(found->class_name));
  }
  if (pid) text += fmt::format(", process {}", *pid);
  return text;
}

}  // namespace mirrel::daemon
