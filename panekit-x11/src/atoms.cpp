// Interning the window layer's atom table.
#include "panekit_x11/atoms.hpp"

#include <cstddef>

namespace panekit_x11 {

const char* const atom_names[30] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_TAKE_FOCUS",
    "WM_NAME",
    "WM_CLASS",
    "WM_STATE",
    "_NET_WM_NAME",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_FOCUSED",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_FRAME_EXTENTS",
    "CLIPBOARD",
    "PRIMARY",
    "TARGETS",
    "UTF8_STRING",
    "TEXT",
    "CARDINAL",
    "STRING",
    "ATOM",
    "WINDOW",
};

std::expected<Atoms, X11Error> Atoms::create(const Connection& conn) {
  Atoms atoms;
  xcb_atom_t* const fields[30] = {
      &atoms.wm_protocols,
      &atoms.wm_delete_window,
      &atoms.wm_take_focus,
      &atoms.wm_name,
      &atoms.wm_class,
      &atoms.wm_state,
      &atoms.net_wm_name,
      &atoms.net_wm_window_type,
      &atoms.net_wm_window_type_normal,
      &atoms.net_wm_window_type_dialog,
      &atoms.net_wm_window_type_utility,
      &atoms.net_wm_window_type_popup_menu,
      &atoms.net_wm_window_type_splash,
      &atoms.net_wm_state,
      &atoms.net_wm_state_above,
      &atoms.net_wm_state_sticky,
      &atoms.net_wm_state_fullscreen,
      &atoms.net_wm_state_focused,
      &atoms.net_active_window,
      &atoms.net_wm_pid,
      &atoms.net_frame_extents,
      &atoms.clipboard,
      &atoms.primary,
      &atoms.targets,
      &atoms.utf8_string,
      &atoms.text,
      &atoms.cardinal,
      &atoms.string,
      &atoms.atom,
      &atoms.window,
  };
  // One request at a time, each waiting for its reply, so the first failure stops the rest.
  for (std::size_t i = 0; i < 30; ++i) {
    auto atom = conn.intern_atom(atom_names[i], false);
    if (!atom) return std::unexpected(atom.error());
    *fields[i] = *atom;
  }
  return atoms;
}

}  // namespace panekit_x11
