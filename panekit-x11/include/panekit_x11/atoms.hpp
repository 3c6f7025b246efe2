// The table of atoms the window layer interns on every connection that needs them.
#pragma once

#include <xcb/xcb.h>

#include <expected>

#include "panekit_x11/connection.hpp"
#include "panekit_x11/error.hpp"

namespace panekit_x11 {

/// Thirty interned atoms; a plain value with no link to the connection it came from.
struct Atoms {
  xcb_atom_t wm_protocols = 0;
  xcb_atom_t wm_delete_window = 0;
  xcb_atom_t wm_take_focus = 0;
  xcb_atom_t wm_name = 0;
  xcb_atom_t wm_class = 0;
  xcb_atom_t wm_state = 0;
  xcb_atom_t net_wm_name = 0;
  xcb_atom_t net_wm_window_type = 0;
  xcb_atom_t net_wm_window_type_normal = 0;
  xcb_atom_t net_wm_window_type_dialog = 0;
  xcb_atom_t net_wm_window_type_utility = 0;
  xcb_atom_t net_wm_window_type_popup_menu = 0;
  xcb_atom_t net_wm_window_type_splash = 0;
  xcb_atom_t net_wm_state = 0;
  xcb_atom_t net_wm_state_above = 0;
  xcb_atom_t net_wm_state_sticky = 0;
  xcb_atom_t net_wm_state_fullscreen = 0;
  xcb_atom_t net_wm_state_focused = 0;
  xcb_atom_t net_active_window = 0;
  xcb_atom_t net_wm_pid = 0;
  xcb_atom_t net_frame_extents = 0;
  xcb_atom_t clipboard = 0;
  xcb_atom_t primary = 0;
  xcb_atom_t targets = 0;
  xcb_atom_t utf8_string = 0;
  xcb_atom_t text = 0;
  xcb_atom_t cardinal = 0;
  xcb_atom_t string = 0;
  xcb_atom_t atom = 0;
  xcb_atom_t window = 0;

  /// Interns the thirty names in field order: all requests are sent, then the replies are read
  /// (one round trip in all); the first failure is returned unchanged and no partial table escapes.
  static std::expected<Atoms, X11Error> create(const Connection& conn);

  friend bool operator==(const Atoms&, const Atoms&) = default;
};

/// The thirty atom names in field order.
extern const char* const atom_names[30];

}  // namespace panekit_x11
