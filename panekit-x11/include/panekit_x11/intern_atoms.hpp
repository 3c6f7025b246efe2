// Interning a set of atoms in one round trip, for every table of atoms the programs keep.
#pragma once

#include <xcb/xcb.h>

#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "panekit_x11/connection.hpp"
#include "panekit_x11/error.hpp"

namespace panekit_x11 {

/// One name to intern, and where its atom goes.
using AtomSlot = std::pair<std::string_view, xcb_atom_t*>;

/// Interns every name of `slots` into its place: all requests are sent, then the replies are
/// read (one round trip in all). The first failure is returned; the replies still on their way
/// are then discarded, and the places may hold some atoms already (callers drop the table).
std::expected<void, X11Error> intern_atoms(const Connection& conn, std::span<const AtomSlot> slots);

}  // namespace panekit_x11
