// Finding the WM_CLASS of the program behind a selection owner, as window managers find it.
#include "mirrel_daemon/selection/window_class.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

// Toolkits often own selections from an unmapped child or a hidden leader window, so the walk goes
// up; 64 steps is far deeper than any real tree and bounds a hostile one.
constexpr int kMaxSteps = 64;
// WM_CLASS is two short names; 1 KiB in 4-byte units is plenty and bounds what is read.
constexpr std::uint32_t kMaxClassLongs = 256;
// The top-level windows searched for a matching _NET_WM_PID; a desktop has a few dozen.
constexpr std::uint32_t kMaxTopLevels = 1024;

using PropertyReply = panekit_x11::Reply<xcb_get_property_reply_t>;

std::optional<WindowClass> class_of(const PropertyReply& property) {
  if (property->type != XCB_ATOM_STRING || property->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(property.get()));
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(property.get()));
  return parse_wm_class(std::string_view(data, length));
}

// The 32-bit values of a property of `type`; empty when it is missing or of another kind.
std::vector<std::uint32_t> values_of(const PropertyReply& property, xcb_atom_t type) {
  if (property->type != type || property->format != 32) return {};
  std::vector<std::uint32_t> values(static_cast<std::size_t>(xcb_get_property_value_length(property.get())) / 4);
  if (!values.empty()) std::memcpy(values.data(), xcb_get_property_value(property.get()), values.size() * 4);
  return values;
}

std::optional<std::uint32_t> first_value(xcb_connection_t* conn, xcb_get_property_cookie_t cookie, xcb_atom_t type) {
  auto property = panekit_x11::wait_reply(conn, xcb_get_property_reply, cookie);
  if (!property) return std::nullopt;
  const auto values = values_of(*property, type);
  if (values.empty() || values.front() == 0) return std::nullopt;
  return values.front();
}

struct Walk {
  std::optional<WindowClass> found;
  xcb_window_t root = XCB_NONE;
};

// The class of `window` or of its nearest ancestor below the root that has one.
Walk walk_up(xcb_connection_t* conn, const SelectionAtoms& atoms, xcb_window_t window) {
  Walk walk;
  for (int step = 0; step < kMaxSteps && window != XCB_NONE; ++step) {
    // Both requests go out before either reply is read: one round trip per level.
    auto property_cookie = xcb_get_property(conn, 0, window, atoms.wm_class, XCB_ATOM_STRING, 0, kMaxClassLongs);
    auto tree_cookie = xcb_query_tree(conn, window);
    auto property = panekit_x11::wait_reply(conn, xcb_get_property_reply, property_cookie);
    auto tree = panekit_x11::wait_reply(conn, xcb_query_tree_reply, tree_cookie);
    // A BadWindow here means the window is already gone: there is no class to report.
    if (!property || !tree) return walk;
    walk.root = (*tree)->root;
    if ((walk.found = class_of(*property))) return walk;
    if ((*tree)->parent == (*tree)->root) return walk;
    window = (*tree)->parent;
  }
  return walk;
}

// The top-level windows: the window manager's list when one runs (its frames carry no
// properties), else the root's children.
std::vector<xcb_window_t> top_levels(xcb_connection_t* conn, const SelectionAtoms& atoms, xcb_window_t root) {
  auto list_cookie = xcb_get_property(conn, 0, root, atoms.net_client_list, XCB_ATOM_WINDOW, 0, kMaxTopLevels);
  auto tree_cookie = xcb_query_tree(conn, root);
  auto list = panekit_x11::wait_reply(conn, xcb_get_property_reply, list_cookie);
  auto tree = panekit_x11::wait_reply(conn, xcb_query_tree_reply, tree_cookie);
  if (list) {
    const auto managed = values_of(*list, XCB_ATOM_WINDOW);
    if (!managed.empty()) return {managed.begin(), managed.end()};
  }
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree->get());
  const auto count =
      std::min<std::size_t>(static_cast<std::size_t>(xcb_query_tree_children_length(tree->get())), kMaxTopLevels);
  return {children, children + count};
}

// The class of a top-level window of the process `pid`, all requests sent before any reply is read.
std::optional<WindowClass> class_by_pid(xcb_connection_t* conn, const SelectionAtoms& atoms, xcb_window_t root,
                                        std::uint32_t pid) {
  const auto windows = top_levels(conn, atoms, root);
  std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    cookies.emplace_back(xcb_get_property(conn, 0, window, atoms.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1),
                         xcb_get_property(conn, 0, window, atoms.wm_class, XCB_ATOM_STRING, 0, kMaxClassLongs));
  }
  std::optional<WindowClass> found;
  // Every reply is read, so none is left queued in the connection.
  for (const auto& [pid_cookie, class_cookie] : cookies) {
    const auto owner_pid = first_value(conn, pid_cookie, XCB_ATOM_CARDINAL);
    auto property = panekit_x11::wait_reply(conn, xcb_get_property_reply, class_cookie);
    if (found || owner_pid != pid || !property) continue;
    found = class_of(*property);
  }
  return found;
}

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
  const Walk own = walk_up(conn, atoms, window);
  if (own.found || own.root == XCB_NONE) return own.found;

  // GTK owns selections from an unmapped top-level without WM_CLASS; the ICCCM client leader it
  // names carries the program's class.
  auto leader_cookie = xcb_get_property(conn, 0, window, atoms.wm_client_leader, XCB_ATOM_WINDOW, 0, 1);
  auto pid_cookie = xcb_get_property(conn, 0, window, atoms.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1);
  const auto leader = first_value(conn, leader_cookie, XCB_ATOM_WINDOW);
  auto pid = first_value(conn, pid_cookie, XCB_ATOM_CARDINAL);
  if (leader && *leader != window) {
    if (auto found = walk_up(conn, atoms, *leader).found) return found;
    if (!pid)
      pid = first_value(conn, xcb_get_property(conn, 0, *leader, atoms.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1),
                        XCB_ATOM_CARDINAL);
  }
  // Last, as window managers do: a top-level window of the same process.
  if (pid) return class_by_pid(conn, atoms, own.root, *pid);
  return std::nullopt;
}

}  // namespace mirrel::daemon
