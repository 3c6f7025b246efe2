// Interning the selection atoms: every request goes out before any reply is read.
#include "mirrel_daemon/selection/selection_atoms.hpp"

#include <array>

#include "mirrel_daemon/selection/x11_error.hpp"
#include "panekit_x11/intern_atoms.hpp"

namespace mirrel::daemon {

std::expected<SelectionAtoms, Error> SelectionAtoms::create(const panekit_x11::Connection& conn) {
  SelectionAtoms atoms;
  const std::array<panekit_x11::AtomSlot, 27> names{{
      {"CLIPBOARD", &atoms.clipboard},
      {"PRIMARY", &atoms.primary},
      {"CLIPBOARD_MANAGER", &atoms.clipboard_manager},
      {"TARGETS", &atoms.targets},
      {"TIMESTAMP", &atoms.timestamp},
      {"MULTIPLE", &atoms.multiple},
      {"SAVE_TARGETS", &atoms.save_targets},
      {"MANAGER", &atoms.manager},
      {"NULL", &atoms.null},
      {"INCR", &atoms.incr},
      {"ATOM", &atoms.atom},
      {"ATOM_PAIR", &atoms.atom_pair},
      {"INTEGER", &atoms.integer},
      {"UTF8_STRING", &atoms.utf8_string},
      {"text/plain;charset=utf-8", &atoms.text_plain_utf8},
      {"text/plain", &atoms.text_plain},
      {"TEXT", &atoms.text},
      {"STRING", &atoms.string},
      {"image/png", &atoms.image_png},
      {"x-kde-passwordManagerHint", &atoms.password_hint},
      {"WM_CLASS", &atoms.wm_class},
      {"WM_STATE", &atoms.wm_state},
      {"WM_CLIENT_LEADER", &atoms.wm_client_leader},
      {"_NET_WM_PID", &atoms.net_wm_pid},
      {"_NET_CLIENT_LIST", &atoms.net_client_list},
      {"_MIRREL_TRANSFER", &atoms.transfer},
      {"_MIRREL_CLOCK", &atoms.clock},
  }};
  if (auto interned = panekit_x11::intern_atoms(conn, names); !interned)
    return std::unexpected(from_x11(interned.error()));
  return atoms;
}

}  // namespace mirrel::daemon
