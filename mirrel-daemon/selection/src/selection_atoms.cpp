// Interning the selection atoms: every request goes out before any reply is read.
#include "mirrel_daemon/selection/selection_atoms.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "mirrel_daemon/selection/x11_error.hpp"

namespace mirrel::daemon {

std::expected<SelectionAtoms, Error> SelectionAtoms::create(const panekit_x11::Connection& conn) {
  SelectionAtoms atoms;
  const std::array<std::pair<const char*, xcb_atom_t*>, 27> names{{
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
  xcb_connection_t* c = conn.conn();
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i].first)), names[i].first);
  }
  if (auto failed = panekit_x11::send_failure(c)) return std::unexpected(from_x11(*failed));
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto reply = panekit_x11::wait_reply(c, xcb_intern_atom_reply, cookies[i]);
    if (!reply) return std::unexpected(from_x11(reply.error()));
    *names[i].second = (*reply)->atom;
  }
  return atoms;
}

}  // namespace mirrel::daemon
