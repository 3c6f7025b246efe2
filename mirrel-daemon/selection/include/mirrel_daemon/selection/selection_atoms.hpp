// The atoms the daemon's selection code reads and writes, interned once per connection.
#pragma once

#include <xcb/xcb.h>

#include <expected>

#include "mirrel/error.hpp"
#include "panekit_x11/connection.hpp"

namespace mirrel::daemon {

/// Every atom of the selection protocols the daemon speaks; a plain value.
struct SelectionAtoms {
  xcb_atom_t clipboard = 0;
  xcb_atom_t primary = 0;
  xcb_atom_t clipboard_manager = 0;
  xcb_atom_t targets = 0;
  xcb_atom_t timestamp = 0;
  xcb_atom_t multiple = 0;
  xcb_atom_t save_targets = 0;
  xcb_atom_t manager = 0;  // "MANAGER": announces a new owner of a manager selection
  xcb_atom_t null = 0;     // "NULL": the type of a side-effect target's empty answer
  xcb_atom_t incr = 0;
  xcb_atom_t atom = 0;
  xcb_atom_t atom_pair = 0;
  xcb_atom_t integer = 0;
  xcb_atom_t utf8_string = 0;
  xcb_atom_t text_plain_utf8 = 0;  // "text/plain;charset=utf-8"
  xcb_atom_t text_plain = 0;       // "text/plain"
  xcb_atom_t text = 0;             // "TEXT"
  xcb_atom_t string = 0;           // "STRING", Latin-1
  xcb_atom_t image_png = 0;
  xcb_atom_t password_hint = 0;  // "x-kde-passwordManagerHint"
  xcb_atom_t wm_class = 0;
  xcb_atom_t wm_state = 0;
  xcb_atom_t wm_client_leader = 0;  // "WM_CLIENT_LEADER": the window naming a program's group
  xcb_atom_t net_wm_pid = 0;        // "_NET_WM_PID"
  xcb_atom_t net_client_list = 0;   // "_NET_CLIENT_LIST": a window manager's managed windows
  xcb_atom_t transfer = 0;          // "_MIRREL_TRANSFER": where conversions land on our windows
  xcb_atom_t clock = 0;             // "_MIRREL_CLOCK": touched to learn the server time

  /// Interns all of them in one round trip; `X11Connection`/`X11Reply` errors when the server
  /// cannot be asked.
  static std::expected<SelectionAtoms, Error> create(const panekit_x11::Connection& conn);
};

}  // namespace mirrel::daemon
