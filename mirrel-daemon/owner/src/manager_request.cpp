// The clipboard manager's side of CLIPBOARD_MANAGER requests.
#include "mirrel_daemon/owner/manager_request.hpp"

#include <cstring>

#include "mirrel_daemon/owner/selection_request.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

// No program has a thousand targets to keep; a longer list is read as no list (keep any).
constexpr std::uint32_t max_save_targets = 1024;

xcb_selection_request_event_t as_request(const SelectionAtoms& atoms, const HandOver& request) {
  xcb_selection_request_event_t event{};
  event.time = request.time;
  event.requestor = request.requestor;
  event.selection = atoms.clipboard_manager;
  event.target = atoms.save_targets;
  event.property = request.property;
  return event;
}

}  // namespace

HandOver read_hand_over(xcb_connection_t* conn, const SelectionAtoms& atoms,
                        const xcb_selection_request_event_t& request) {
  HandOver hand_over{request.requestor, request.property, request.time, {}};
  if (request.property == XCB_ATOM_NONE) return hand_over;
  auto reply = panekit_x11::wait_reply(
      conn, xcb_get_property_reply,
      xcb_get_property(conn, 0, request.requestor, request.property, XCB_GET_PROPERTY_TYPE_ANY, 0, max_save_targets));
  if (!reply) return hand_over;
  const xcb_get_property_reply_t& list = **reply;
  if (list.type != atoms.atom || list.format != 32 || list.bytes_after != 0) return hand_over;
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(&list)) / 4;
  hand_over.targets.resize(count);
  if (count > 0) std::memcpy(hand_over.targets.data(), xcb_get_property_value(&list), count * sizeof(xcb_atom_t));
  std::erase(hand_over.targets, xcb_atom_t{XCB_ATOM_NONE});
  return hand_over;
}

void answer_manager_request(xcb_connection_t* conn, const SelectionAtoms& atoms,
                            const xcb_selection_request_event_t& request, xcb_timestamp_t since) {
  const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
  if (request.target == atoms.targets) {
    const xcb_atom_t targets[] = {atoms.targets, atoms.timestamp, atoms.save_targets};
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms.atom, 32, 3, targets);
    notify_requestor(conn, request, property);
  } else if (request.target == atoms.timestamp) {
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms.integer, 32, 1, &since);
    notify_requestor(conn, request, property);
  } else {
    notify_requestor(conn, request, XCB_ATOM_NONE);
  }
}

void answer_hand_over(xcb_connection_t* conn, const SelectionAtoms& atoms, const HandOver& request, bool kept) {
  const xcb_selection_request_event_t event = as_request(atoms, request);
  if (!kept) return notify_requestor(conn, event, XCB_ATOM_NONE);
  const xcb_atom_t property = request.property == XCB_ATOM_NONE ? atoms.save_targets : request.property;
  // The requestor's window may be gone already: the BadWindow comes back as an event and is
  // handled with the other requestor windows that vanish.
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms.null, 32, 0, nullptr);
  notify_requestor(conn, event, property);
}

}  // namespace mirrel::daemon
