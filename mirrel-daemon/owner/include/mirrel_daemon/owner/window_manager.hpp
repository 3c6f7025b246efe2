// Whether a window belongs to the running window manager: on Wayland desktops the compositor's X
// bridge is that client, and it may hold selections such as CLIPBOARD_MANAGER for its own use.
#pragma once

#include <xcb/xcb.h>

namespace mirrel::daemon {

/// True when `window` was made by the same client as the window manager's check window (the one
/// the root's `_NET_SUPPORTING_WM_CHECK` names and that names itself the same way). X gives each
/// client one range of resource ids: two windows share a client when the bits outside the
/// setup's `resource_id_mask` agree. False when no window manager announces itself, or the
/// server cannot be asked. Blocks on a few round trips to the server.
bool made_by_window_manager(xcb_connection_t* conn, xcb_window_t root, xcb_window_t window);

}  // namespace mirrel::daemon
