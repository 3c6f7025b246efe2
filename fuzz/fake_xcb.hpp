// A stand-in for the X server behind the few libxcb requests a selection conversion makes, so a
// fuzz target can play a hostile selection owner without a display. Linking fake_xcb.cpp into a
// program replaces those libxcb functions (the program's own definitions win over the shared
// library's); the replies are laid out as libxcb lays them out, so its accessors still work.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fake_xcb {

/// A window property as the server keeps it: the value is whole units of `format` bits.
struct Property {
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 8;
  std::string bytes;
};

/// One ConvertSelection request as the owner would see it.
struct ConvertRequest {
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t selection = XCB_NONE;
  xcb_atom_t target = XCB_NONE;
  xcb_atom_t property = XCB_NONE;
  xcb_timestamp_t time = XCB_CURRENT_TIME;
};

/// The server's state. One per program; `reset` between runs.
struct Server {
  /// Windows created and not yet destroyed.
  std::set<xcb_window_t> windows;
  /// Properties by (window, name).
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Property> properties;
  /// Every ConvertSelection, oldest first.
  std::vector<ConvertRequest> converts;
  /// Atom names for GetAtomName; nothing answers BadAtom.
  std::function<std::optional<std::string>(xcb_atom_t)> atom_name;
  /// Value bytes handed out by GetProperty since the last reset.
  std::uint64_t bytes_read = 0;
  /// Largest value one GetProperty reply held.
  std::uint64_t largest_read = 0;
  /// An owner racing the reader: the next GetProperty that leaves bytes after it replaces the
  /// property with this value once it has been answered.
  std::optional<Property> replace_after_partial_read;
  /// A fault that libxcb would report on the connection (0: healthy).
  int connection_error = 0;

  /// Forgets every window, property, request and unclaimed reply.
  void reset();

  /// The connection pointer to hand to code under test; every replaced function ignores it.
  xcb_connection_t* connection() { return reinterpret_cast<xcb_connection_t*>(this); }
  /// The same handle for holders that share a connection; it owns nothing.
  std::shared_ptr<xcb_connection_t> shared_connection() {
    return {connection(), [](xcb_connection_t*) {}};
  }
};

/// The one server behind the replaced functions.
Server& server();

}  // namespace fake_xcb
