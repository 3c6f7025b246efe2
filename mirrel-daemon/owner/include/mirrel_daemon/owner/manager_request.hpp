// Requests for CLIPBOARD_MANAGER: the targets a program lists to keep, and what the manager answers.
#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "mirrel_daemon/owner/hand_over.hpp"
#include "mirrel_daemon/selection/selection_atoms.hpp"

namespace mirrel::daemon {

/// The SAVE_TARGETS request as a hand-over, with the targets listed in its property (an ATOM list
/// of at most 1024; anything else, or no property, lists none). One round trip.
HandOver read_hand_over(xcb_connection_t* conn, const SelectionAtoms& atoms,
                        const xcb_selection_request_event_t& request);

/// Answers TARGETS and TIMESTAMP of CLIPBOARD_MANAGER, held since `since`; refuses the rest.
void answer_manager_request(xcb_connection_t* conn, const SelectionAtoms& atoms,
                            const xcb_selection_request_event_t& request, xcb_timestamp_t since);

/// Queues the answer to a hand-over: its property emptied and named when `kept`, else None.
void answer_hand_over(xcb_connection_t* conn, const SelectionAtoms& atoms, const HandOver& request, bool kept);

}  // namespace mirrel::daemon
