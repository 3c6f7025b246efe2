// Writing one INCR transfer chunk by chunk.
#include "mirrel_daemon/owner/transfer.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace mirrel::daemon {

IncrTransfer::IncrTransfer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                           std::shared_ptr<const std::string> bytes, Clock::time_point now)
    : requestor_(requestor), property_(property), type_(type), bytes_(std::move(bytes)), last_progress_(now) {}

void IncrTransfer::send_header(xcb_connection_t* conn, xcb_atom_t incr) const {
  const auto size =
      static_cast<std::uint32_t>(std::min<std::size_t>(bytes_->size(), std::numeric_limits<std::uint32_t>::max()));
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor_, property_, incr, 32, 1, &size);
}

bool IncrTransfer::send_next(xcb_connection_t* conn, std::size_t chunk_bytes, Clock::time_point now) {
  last_progress_ = now;
  const std::size_t length = std::min(chunk_bytes, bytes_->size() - offset_);
  // libxcb writes a request this large straight from our buffer (writev), so a chunk costs no
  // copy of its own; the zero-length write that follows the last chunk ends the transfer.
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor_, property_, type_, 8, static_cast<std::uint32_t>(length),
                      bytes_->data() + offset_);
  const bool end_marker = length == 0;
  offset_ += length;
  return end_marker;
}

}  // namespace mirrel::daemon
