// Finding the WM_CLASS of the top-level window that holds a selection owner.
#include "mirrel_daemon/window_class.hpp"

#include <cstdint>

#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

// Toolkits often own selections from an unmapped child or a hidden leader window, so the walk goes
// up; 64 steps is far deeper than any real tree and bounds a hostile one.
constexpr int kMaxSteps = 64;
// WM_CLASS is two short names; 1 KiB in 4-byte units is plenty and bounds what is read.
constexpr std::uint32_t kMaxClassLongs = 256;

}  // namespace

std::optional<WindowClass> parse_wm_class(std::string_view value) {
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  const auto split = value.find('\0');
  if (split == std::string_view::npos) return WindowClass{std::string(value), {}};
  std::string_view class_name = value.substr(split + 1);
  class_name = class_name.substr(0, class_name.find('\0'));
  return WindowClass{std::string(value.substr(0, split)), std::string(class_name)};
}

std::optional<WindowClass> find_window_class(xcb_connection_t* conn, const SelectionAtoms& atoms, xcb_window_t window) {
  for (int step = 0; step < kMaxSteps && window != XCB_NONE; ++step) {
    // Both requests go out before either reply is read: one round trip per level.
    auto property_cookie =
        xcb_get_property(conn, 0, window, atoms.wm_class, XCB_ATOM_STRING, 0, kMaxClassLongs);
    auto tree_cookie = xcb_query_tree(conn, window);
    auto property = panekit_x11::wait_reply(conn, xcb_get_property_reply, property_cookie);
    auto tree = panekit_x11::wait_reply(conn, xcb_query_tree_reply, tree_cookie);
    // A BadWindow here means the owner is already gone: there is no class to report.
    if (!property || !tree) return std::nullopt;
    if ((*property)->type == XCB_ATOM_STRING && (*property)->format == 8) {
      const auto* data = static_cast<const char*>(xcb_get_property_value(property->get()));
      const auto length = static_cast<std::size_t>(xcb_get_property_value_length(property->get()));
      if (auto parsed = parse_wm_class(std::string_view(data, length))) return parsed;
    }
    if ((*tree)->parent == (*tree)->root) return std::nullopt;
    window = (*tree)->parent;
  }
  return std::nullopt;
}

}  // namespace mirrel::daemon
