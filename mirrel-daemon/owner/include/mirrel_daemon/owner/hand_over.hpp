// A program's request that the clipboard manager keep its clipboard as it exits.
#pragma once

#include <xcb/xcb.h>

#include <vector>

namespace mirrel::daemon {

/// A program's request, as it exits, that its clipboard be kept: SAVE_TARGETS converted from
/// CLIPBOARD_MANAGER (the freedesktop clipboard manager convention). The program waits for the
/// answer, `ClipboardOwner::answer_hand_over`.
struct HandOver {
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t property = XCB_NONE;  // the property the answer names; None from obsolete requestors
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  std::vector<xcb_atom_t> targets;  // the targets to keep, as the program listed them; empty: any
};

}  // namespace mirrel::daemon
