// Converting a SelectionRequest's target into the requestor's property and notifying it.
#include "mirrel_daemon/owner/selection_request.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

// A MULTIPLE request converts at most this many pairs; a longer list is refused whole.
constexpr std::uint32_t max_multiple_pairs = 256;

void write_atoms(const RequestContext& context, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 const std::vector<xcb_atom_t>& values) {
  xcb_change_property(context.conn, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                      static_cast<std::uint32_t>(values.size()), values.data());
}

// One target into one property; false when it cannot be converted. MULTIPLE is handled by the
// caller and cannot nest.
bool convert(const RequestContext& context, const OwnedContent& owned, xcb_window_t requestor, xcb_atom_t target,
             xcb_atom_t property) {
  const SelectionAtoms& atoms = *context.atoms;
  if (target == atoms.targets) {
    std::vector<xcb_atom_t> targets{atoms.targets, atoms.timestamp, atoms.multiple};
    const auto& data = owned.content->data_targets();
    targets.insert(targets.end(), data.begin(), data.end());
    write_atoms(context, requestor, property, atoms.atom, targets);
    return true;
  }
  if (target == atoms.timestamp) {
    write_atoms(context, requestor, property, atoms.integer, {owned.since});
    return true;
  }
  auto data = owned.content->convert(target);
  if (!data) return false;
  if (data->bytes->size() > context.max_property_bytes) {
    return context.transfers->start(context.conn, atoms.incr, requestor, property, data->type, data->bytes,
                                    context.now);
  }
  xcb_change_property(context.conn, XCB_PROP_MODE_REPLACE, requestor, property, data->type, 8,
                      static_cast<std::uint32_t>(data->bytes->size()), data->bytes->data());
  return true;
}

// ICCCM MULTIPLE: the property holds (target, property) atom pairs; each is converted in turn
// and a pair that fails gets its target replaced by None, then the list is written back.
bool convert_multiple(const RequestContext& context, const OwnedContent& owned, xcb_window_t requestor,
                      xcb_atom_t property) {
  const SelectionAtoms& atoms = *context.atoms;
  auto reply = panekit_x11::wait_reply(
      context.conn, xcb_get_property_reply,
      xcb_get_property(context.conn, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, max_multiple_pairs * 2));
  if (!reply) return false;
  const xcb_get_property_reply_t& pairs_reply = **reply;
  // Some requestors label the list ATOM rather than ATOM_PAIR; the layout is the same.
  if ((pairs_reply.type != atoms.atom_pair && pairs_reply.type != atoms.atom) || pairs_reply.format != 32 ||
      pairs_reply.bytes_after != 0) {
    return false;
  }
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(&pairs_reply)) / 4;
  std::vector<xcb_atom_t> pairs(count - count % 2);
  if (!pairs.empty())
    std::memcpy(pairs.data(), xcb_get_property_value(&pairs_reply), pairs.size() * sizeof(xcb_atom_t));
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const xcb_atom_t target = pairs[i];
    const xcb_atom_t target_property = pairs[i + 1];
    const bool converted = target != atoms.multiple && target_property != XCB_ATOM_NONE &&
                           convert(context, owned, requestor, target, target_property);
    if (!converted) pairs[i] = XCB_ATOM_NONE;
  }
  write_atoms(context, requestor, property, atoms.atom_pair, pairs);
  return true;
}

}  // namespace

bool predates(xcb_timestamp_t time, xcb_timestamp_t since) {
  // Server timestamps are 32-bit milliseconds that wrap after about 49 days, so "before" is the
  // sign of the difference.
  return time != XCB_CURRENT_TIME && static_cast<std::int32_t>(time - since) < 0;
}

void notify_requestor(xcb_connection_t* conn, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t event{};
  event.response_type = XCB_SELECTION_NOTIFY;
  event.time = request.time;
  event.requestor = request.requestor;
  event.selection = request.selection;
  event.target = request.target;
  event.property = property;
  // SendEvent always carries 32 bytes; the event fills the front of them.
  char wire[32]{};
  static_assert(sizeof(event) <= sizeof(wire));
  std::memcpy(wire, &event, sizeof(event));
  xcb_send_event(conn, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire);
}

void answer_selection_request(const RequestContext& context, const xcb_selection_request_event_t& request,
                              OwnedContent owned) {
  // Obsolete requestors send property None and expect the target's name to be used instead.
  const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
  bool converted = false;
  const bool current = owned.content != nullptr && !predates(request.time, owned.since);
  if (current) {
    converted = request.target == context.atoms->multiple
                    ? request.property != XCB_ATOM_NONE && convert_multiple(context, owned, request.requestor, property)
                    : convert(context, owned, request.requestor, request.target, property);
  }
  notify_requestor(context.conn, request, converted ? property : xcb_atom_t{XCB_ATOM_NONE});
}

}  // namespace mirrel::daemon
