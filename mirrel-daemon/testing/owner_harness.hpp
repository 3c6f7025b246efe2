// Test helpers for the selection owner: a poll loop around it and a small xcb requestor that
// reads selections the way ICCCM describes.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "panekit_x11/connection.hpp"

namespace mirrel::daemon::owner_testing {

/// Runs the owner's share of a daemon loop (dispatch, deadlines, a poll of at most 20 ms on its fd
/// and `fds`) and calls `step` each turn until it returns true; false when `limit` passes first
/// or dispatch fails (a test failure is recorded then).
bool pump(ClipboardOwner& owner, const std::function<bool()>& step, const std::vector<int>& fds = {},
          std::chrono::milliseconds limit = std::chrono::seconds(60));

/// One property as GetProperty reads it.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  int format = 0;
  std::string bytes;
};

/// A requestor with its own connection and window that converts one selection at a time and
/// reads the answer, incrementally when the owner answers INCR.
class Requestor {
 public:
  /// Connects to `display` and creates the window; throws when it cannot.
  explicit Requestor(const std::string& display);

  xcb_connection_t* conn() const { return conn_.conn(); }
  xcb_window_t window() const { return window_; }
  int fd() const { return conn_.fd(); }
  xcb_atom_t atom(std::string_view name) const;

  /// Sends ConvertSelection of `target` into `property` of our window.
  void convert(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t time = XCB_CURRENT_TIME);
  /// Handles the queued events; true once the answer is complete (refused, or all data read).
  bool step();
  /// Reads only `chunks` INCR chunks and leaves the next one undeleted, like a stalled reader.
  void stop_after_chunks(std::size_t chunks) { stop_after_ = chunks; }
  /// Reads on after `stop_after_chunks`, starting with the chunk left waiting.
  void resume();
  /// Destroys our window, as a requestor that exits in the middle of a transfer does.
  void destroy_window();
  /// Reads `property` of our window whole, without deleting it.
  Property property(xcb_atom_t property) const;
  /// The server's union of every client's event mask on our window.
  std::uint32_t all_event_masks() const;
  /// The server's current time, from the PropertyNotify of a zero-length append to our window;
  /// call it with no conversion in flight (other events are dropped). Throws after 5 s without.
  xcb_timestamp_t server_time();
  /// The window that owns `selection` now (None when nobody does).
  xcb_window_t owner_of(std::string_view selection) const;

  bool finished() const { return finished_; }
  bool refused() const { return refused_; }
  bool incremental() const { return incremental_; }
  /// The property the SelectionNotify named (None when refused).
  xcb_atom_t reply_property() const { return reply_property_; }
  /// The answer's type and bytes (the chunks joined for INCR).
  const Property& answer() const { return answer_; }
  std::size_t chunks() const { return chunks_; }

 private:
  Property take_property(xcb_atom_t property);
  void read_chunk();

  panekit_x11::Connection conn_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  xcb_atom_t reply_property_ = XCB_ATOM_NONE;
  bool finished_ = false;
  bool refused_ = false;
  bool incremental_ = false;
  std::size_t chunks_ = 0;
  std::optional<std::size_t> stop_after_;
  Property answer_;
};

}  // namespace mirrel::daemon::owner_testing
