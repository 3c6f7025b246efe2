// Interning the window layer's atom table.
#include "panekit_x11/atoms.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "panekit_x11/intern_atoms.hpp"
#include "panekit_x11/reply.hpp"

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
  // All thirty requests go out before the first reply is read: the server sees the same
  // requests in the same order, but the table costs one round trip instead of thirty.
  AtomSlot slots[30];
  for (std::size_t i = 0; i < 30; ++i) slots[i] = {atom_names[i], fields[i]};
  if (auto interned = intern_atoms(conn, slots); !interned) return std::unexpected(interned.error());
  return atoms;
}

std::expected<void, X11Error> intern_atoms(const Connection& conn, std::span<const AtomSlot> slots) {
  xcb_connection_t* c = conn.conn();
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(slots.size());
  for (const AtomSlot& slot : slots) {
    // InternAtom carries the name's length in 16 bits; the tables' names are short.
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(slot.first.size()), slot.first.data()));
  }
  if (auto failed = send_failure(c)) return std::unexpected(*failed);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto reply = wait_reply(c, xcb_intern_atom_reply, cookies[i]);
    if (!reply) {
      // The replies still on their way are dropped, so libxcb does not keep them.
      for (std::size_t j = i + 1; j < slots.size(); ++j) xcb_discard_reply(c, cookies[j].sequence);
      return std::unexpected(reply.error());
    }
    *slots[i].second = (*reply)->atom;
  }
  return {};
}

}  // namespace panekit_x11
