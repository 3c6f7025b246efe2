// Starting, advancing and dropping INCR transfers, and the requestor windows' event masks.
#include "mirrel_daemon/owner/transfer_set.hpp"

#include <algorithm>

#include "mirrel_daemon/log/daemon_log.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon::owner";

// PropertyNotify(Delete) paces the chunks; DestroyNotify ends a transfer whose requestor went
// away at once instead of after the stall limit.
constexpr std::uint32_t transfer_events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// The X client a window belongs to: resource IDs of one client share the bits outside the mask.
std::uint32_t client_of(xcb_connection_t* conn, xcb_window_t window) {
  return window & ~xcb_get_setup(conn)->resource_id_mask;
}

}  // namespace

bool TransferSet::make_room(xcb_connection_t* conn, std::uint32_t client) {
  std::map<std::uint32_t, std::size_t> held;
  for (const auto& t : transfers_) ++held[client_of(conn, t.requestor())];
  const std::size_t own = held[client];
  if (own >= max_transfers_per_client) {
    base::log::warn(log_target, "selection owner: {} transfers to one client in flight, refusing another", own);
    return false;
  }
  if (transfers_.size() < max_transfers) return true;
  const auto greediest =
      std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // Taking one away must leave the greediest client with at least as many as the newcomer.
  if (greediest->second <= own + 1) {
    base::log::warn(log_target, "selection owner: {} transfers in flight, refusing another", transfers_.size());
    return false;
  }
  // Transfers are kept in the order they started: the first of that client is its oldest.
  const auto oldest = std::find_if(transfers_.begin(), transfers_.end(), [&](const IncrTransfer& t) {
    return client_of(conn, t.requestor()) == greediest->first;
  });
  base::log::debug(log_target, "selection owner: transfer to 0x{:x} dropped for a requestor holding fewer",
                   oldest->requestor());
  finish(conn, static_cast<std::size_t>(oldest - transfers_.begin()));
  return true;
}

bool TransferSet::watch(xcb_connection_t* conn, xcb_window_t window) {
  if (auto it = windows_.find(window); it != windows_.end()) {
    ++it->second.transfers;
    return true;
  }
  // Event masks are per client: this reads (and later restores) only our own selection on the
  // requestor's window, which is non-empty only when the window is one of ours.
  auto attributes =
      panekit_x11::wait_reply(conn, xcb_get_window_attributes_reply, xcb_get_window_attributes(conn, window));
  if (!attributes) return false;
  Watch w{(*attributes)->your_event_mask, false, 1};
  if ((w.previous_mask & transfer_events) != transfer_events) {
    const std::uint32_t mask = w.previous_mask | transfer_events;
    xcb_change_window_attributes(conn, window, XCB_CW_EVENT_MASK, &mask);
    w.changed = true;
  }
  windows_.emplace(window, w);
  return true;
}

bool TransferSet::start(xcb_connection_t* conn, xcb_atom_t incr, xcb_window_t requestor, xcb_atom_t property,
                        xcb_atom_t type, std::shared_ptr<const std::string> bytes, Clock::time_point now) {
  auto same = std::find_if(transfers_.begin(), transfers_.end(), [&](const IncrTransfer& t) {
    return t.requestor() == requestor && t.property() == property;
  });
  // A new request on the same property supersedes the old transfer: the requestor cannot tell
  // their chunks apart.
  if (same != transfers_.end()) finish(conn, static_cast<std::size_t>(same - transfers_.begin()));
  if (!make_room(conn, client_of(conn, requestor))) return false;
  // The events must be selected before the requestor sees the INCR property, or its first
  // Delete could come unseen.
  if (!watch(conn, requestor)) return false;
  transfers_.emplace_back(requestor, property, type, std::move(bytes), now);
  transfers_.back().send_header(conn, incr);
  return true;
}

void TransferSet::on_property_deleted(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                      Clock::time_point now) {
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    if (transfers_[i].requestor() != window || transfers_[i].property() != property) continue;
    if (transfers_[i].send_next(conn, chunk_bytes_, now)) finish(conn, i);
    return;
  }
}

void TransferSet::on_window_gone(xcb_window_t window) {
  if (windows_.erase(window) == 0) return;
  std::erase_if(transfers_, [window](const IncrTransfer& t) { return t.requestor() == window; });
}

void TransferSet::expire(xcb_connection_t* conn, Clock::time_point now) {
  for (std::size_t i = transfers_.size(); i-- > 0;) {
    if (transfers_[i].deadline() > now) continue;
    base::log::debug(log_target, "selection owner: requestor 0x{:x} stopped reading, transfer dropped",
                     transfers_[i].requestor());
    finish(conn, i);
  }
}

std::optional<Clock::time_point> TransferSet::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& t : transfers_) {
    if (!earliest || t.deadline() < *earliest) earliest = t.deadline();
  }
  return earliest;
}

void TransferSet::finish(xcb_connection_t* conn, std::size_t index) {
  const xcb_window_t window = transfers_[index].requestor();
  transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
  auto it = windows_.find(window);
  if (it == windows_.end() || --it->second.transfers > 0) return;
  if (it->second.changed) {
    // Unchecked: a window destroyed meanwhile answers BadWindow, which the owner ignores.
    xcb_change_window_attributes(conn, window, XCB_CW_EVENT_MASK, &it->second.previous_mask);
  }
  windows_.erase(it);
}

}  // namespace mirrel::daemon
