// The INCR transfers in flight, and the event masks they select on requestors' windows.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/owner/transfer.hpp"

namespace mirrel::daemon {

/// Every INCR transfer the owner is serving, at most one per (requestor window, property).
/// A requestor's window gets PropertyChange and StructureNotify selected while it has transfers;
/// the mask this client had on it before is put back after the last one.
class TransferSet {
 public:
  /// Requestors served at once.
  static constexpr std::size_t max_transfers = 64;
  /// Transfers to the windows of one X client at once; a further INCR conversion for it is
  /// refused. When all `max_transfers` run, a client holding fewer gets the oldest transfer of the
  /// client holding the most, so no one client can keep the others from being served.
  static constexpr std::size_t max_transfers_per_client = 8;

  /// Chunks carry at most `chunk_bytes` each.
  explicit TransferSet(std::size_t chunk_bytes) : chunk_bytes_(chunk_bytes) {}

  /// Selects the events on the requestor's window (one GetWindowAttributes round trip the first
  /// time) and queues the INCR header; replaces a transfer to the same property. False when the
  /// window is gone or too many transfers run (see `max_transfers_per_client`).
  bool start(xcb_connection_t* conn, xcb_atom_t incr, xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
             std::shared_ptr<const std::string> bytes, Clock::time_point now);
  /// The requestor deleted `property` on `window`: the next chunk goes out.
  void on_property_deleted(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property, Clock::time_point now);
  /// The window is destroyed: its transfers end without touching it again.
  void on_window_gone(xcb_window_t window);
  /// Drops the transfers whose requestor stopped reading before `now`.
  void expire(xcb_connection_t* conn, Clock::time_point now);
  /// The earliest stall deadline; nothing when no transfer is in flight.
  std::optional<Clock::time_point> next_deadline() const;
  /// Whether `window` is a requestor this set watches.
  bool watches(xcb_window_t window) const { return windows_.count(window) != 0; }
  std::size_t size() const { return transfers_.size(); }

 private:
  struct Watch {
    std::uint32_t previous_mask = 0;
    bool changed = false;
    std::size_t transfers = 0;
  };
  // Removes transfer `index`, putting the window's mask back after its last transfer.
  void finish(xcb_connection_t* conn, std::size_t index);
  bool watch(xcb_connection_t* conn, xcb_window_t window);
  // Makes room for one more transfer to `client`'s windows; false when it may not have one.
  bool make_room(xcb_connection_t* conn, std::uint32_t client);

  std::size_t chunk_bytes_;
  std::vector<IncrTransfer> transfers_;
  std::map<xcb_window_t, Watch> windows_;
};

}  // namespace mirrel::daemon
