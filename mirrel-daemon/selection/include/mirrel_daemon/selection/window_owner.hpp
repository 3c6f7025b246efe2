// Naming the program behind a window for a person, e.g. in a report that it holds a selection.
#pragma once

#include <xcb/xcb.h>

#include <string>

#include "mirrel_daemon/selection/selection_atoms.hpp"

namespace mirrel::daemon {

/// "window 0x1a00004, WM_CLASS "copyq" "CopyQ", process 4321": the window's id, the WM_CLASS of
/// its program (`find_window_class`) and the _NET_WM_PID of the window or of the window its
/// WM_CLIENT_LEADER names, whichever are found; "window 0x1a00004, no WM_CLASS or _NET_WM_PID"
/// when neither is. Round trips to the server only.
std::string describe_window_owner(xcb_connection_t* conn, const SelectionAtoms& atoms, xcb_window_t window);

}  // namespace mirrel::daemon
