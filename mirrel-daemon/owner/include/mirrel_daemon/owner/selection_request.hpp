// Answering one SelectionRequest for a selection the owner holds (ICCCM section 2.2).
#pragma once

#include <xcb/xcb.h>

#include <cstddef>

#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/owner/served_content.hpp"
#include "mirrel_daemon/owner/transfer_set.hpp"
#include "mirrel_daemon/selection/selection_atoms.hpp"

namespace mirrel::daemon {

/// What answering a request needs from the owner.
struct RequestContext {
  xcb_connection_t* conn = nullptr;
  const SelectionAtoms* atoms = nullptr;
  TransferSet* transfers = nullptr;
  /// Data longer than this goes by INCR, in chunks of this size.
  std::size_t max_property_bytes = 0;
  Clock::time_point now{};
};

/// The content a selection is owned with, and since when (the server time of SetSelectionOwner).
struct OwnedContent {
  const ServedContent* content = nullptr;
  xcb_timestamp_t since = XCB_CURRENT_TIME;
};

/// True when a request stamped `time` is older than an ownership that began at `since`; a request
/// at CurrentTime never is.
bool predates(xcb_timestamp_t time, xcb_timestamp_t since);

/// Queues the SelectionNotify that answers `request`: `property` names where the answer was
/// written, None refuses.
void notify_requestor(xcb_connection_t* conn, const xcb_selection_request_event_t& request, xcb_atom_t property);

/// Converts the request's target into the requestor's property (TARGETS, TIMESTAMP, MULTIPLE or
/// a data target, starting an INCR transfer for large data) and queues the SelectionNotify;
/// refuses (property None) when `owned.content` is null, the request predates the ownership or
/// the target is not offered. Round trips only to the server (MULTIPLE's pairs, a requestor's mask).
void answer_selection_request(const RequestContext& context, const xcb_selection_request_event_t& request,
                              OwnedContent owned);

}  // namespace mirrel::daemon
