// Helpers for the window layer's tests: cached private servers, round trips and event waits.
#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "panekit_x11/connection.hpp"
#include "panekit_x11/window.hpp"

namespace panekit_x11::testing {

/// A private Xvfb started with `extra_args` on first use and kept for the test binary's life;
/// a failure to start fails the calling test.
const std::string& display_with(const std::vector<std::string>& extra_args);

/// A server without the RandR extension.
inline const std::string& no_randr_display() { return display_with({"-extension", "RANDR"}); }
/// A server whose screen has no depth-32 visual: this Xvfb adds its depth-32 TrueColor visuals
/// only while the Composite extension is enabled.
inline const std::string& no_argb_display() { return display_with({"-extension", "Composite"}); }

/// Connects to `display` or aborts the test with the error text.
Connection connect_to(const std::string& display);

/// Creates a window on `conn` or aborts the test with the error.
Window make_window(const Connection& conn, WindowConfig config = {});

/// Waits for the server to process everything sent so far on `conn` (GetInputFocus round trip).
void round_trip(xcb_connection_t* conn);

/// The sequence number of a fresh request; the difference of two readings minus one is the
/// number of requests sent in between.
unsigned int next_sequence(xcb_connection_t* conn);

/// Polls events from `conn`, with a round trip between empty polls, until `wanted` accepts one
/// (returned) or `round_trips` round trips brought nothing acceptable.
std::optional<EventPtr> wait_for_event(const Connection& conn,
                                       const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                       int round_trips = 50);

/// Drops the events already queued on `conn` after a round trip.
void drain_events(const Connection& conn);

}  // namespace panekit_x11::testing
