// The WM_CLASS of the application behind a window, for filtering selection owners.
#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "mirrel_daemon/selection/selection_atoms.hpp"
#include "mirrel_daemon/selection/wm_class.hpp"

namespace mirrel::daemon {

/// The WM_CLASS of the program behind `window`, found as window managers find it: the window's
/// own, else its nearest ancestor's below the root (QueryTree, at most 64 steps), else that of
/// the window its WM_CLIENT_LEADER names (and that one's ancestors), else that of a top-level
/// window (from _NET_CLIENT_LIST, else the root's children; 1024 at most) with the same
/// _NET_WM_PID. Round trips to the server only. Nothing when none has it or the window is gone.
std::optional<WindowClass> find_window_class(xcb_connection_t* conn, const SelectionAtoms& atoms, xcb_window_t window);

}  // namespace mirrel::daemon
