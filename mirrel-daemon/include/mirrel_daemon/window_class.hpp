// The WM_CLASS of the application behind a window, for filtering selection owners.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <string_view>

#include "mirrel_daemon/selection_atoms.hpp"

namespace mirrel::daemon {

/// The two strings of WM_CLASS: the instance name (e.g. "navigator") and the class name
/// (e.g. "firefox").
struct WindowClass {
  std::string instance;
  std::string class_name;

  friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

/// Splits a WM_CLASS value, "instance\0class\0"; a missing class or final zero byte is tolerated
/// (class empty), an empty value is nothing.
std::optional<WindowClass> parse_wm_class(std::string_view value);

/// The WM_CLASS of `window`, else of its nearest ancestor below the root that has one (the
/// top-level holding it), walking QueryTree at most 64 steps; round trips to the server only.
/// Nothing when none has it or the window is gone.
std::optional<WindowClass> find_window_class(xcb_connection_t* conn, const SelectionAtoms& atoms, xcb_window_t window);

}  // namespace mirrel::daemon
