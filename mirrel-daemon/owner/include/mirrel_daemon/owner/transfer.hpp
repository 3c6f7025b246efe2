// One incremental (INCR) transfer of a converted selection to one requestor's property.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "mirrel_daemon/content/content.hpp"

namespace mirrel::daemon {

/// The chunks of one INCR transfer, written one per PropertyNotify(Delete) of the requestor's
/// property; ends with the zero-length chunk. Holds the bytes by shared pointer, never copies them.
class IncrTransfer {
 public:
  /// How long a requestor may leave a chunk unread before the transfer is dropped.
  static constexpr std::chrono::seconds stall_limit{1};

  /// A transfer that has written nothing yet; its stall clock starts at `now`.
  IncrTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::shared_ptr<const std::string> bytes,
               Clock::time_point now);

  xcb_window_t requestor() const { return requestor_; }
  xcb_atom_t property() const { return property_; }
  /// When the transfer is dropped unless the requestor deletes the property before.
  Clock::time_point deadline() const { return last_progress_ + stall_limit; }

  /// Queues the INCR property announcing the size (a lower bound, as ICCCM allows, above 4 GiB).
  void send_header(xcb_connection_t* conn, xcb_atom_t incr) const;
  /// Queues the next chunk of at most `chunk_bytes`, or the zero-length end marker after the
  /// last one; true once the end marker went out (the transfer is then complete).
  bool send_next(xcb_connection_t* conn, std::size_t chunk_bytes, Clock::time_point now);

 private:
  xcb_window_t requestor_;
  xcb_atom_t property_;
  xcb_atom_t type_;
  std::shared_ptr<const std::string> bytes_;
  std::size_t offset_ = 0;
  Clock::time_point last_progress_;
};

}  // namespace mirrel::daemon
