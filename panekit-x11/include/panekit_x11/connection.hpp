// The shared X connection with a copy of its chosen screen, and owners for libxcb's allocations.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panekit_x11/error.hpp"
#include "panekit_x11/reply.hpp"

namespace panekit_x11 {

/// One VISUALTYPE of the connection setup.
struct VisualType {
  xcb_visualid_t visual_id = 0;
  std::uint8_t visual_class = 0;  ///< XCB_VISUAL_CLASS_*, 4 is TrueColor
  std::uint8_t bits_per_rgb_value = 0;
  std::uint16_t colormap_entries = 0;
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;

  friend bool operator==(const VisualType&, const VisualType&) = default;
};

/// One allowed DEPTH of a screen with its visual types, in setup order.
struct Depth {
  std::uint8_t depth = 0;
  std::vector<VisualType> visuals;

  friend bool operator==(const Depth&, const Depth&) = default;
};

/// A deep copy of one SCREEN entry of the connection setup, every member included.
struct Screen {
  xcb_window_t root = 0;
  xcb_colormap_t default_colormap = 0;
  std::uint32_t white_pixel = 0;
  std::uint32_t black_pixel = 0;
  std::uint32_t current_input_masks = 0;
  std::uint16_t width_in_pixels = 0;
  std::uint16_t height_in_pixels = 0;
  std::uint16_t width_in_millimeters = 0;
  std::uint16_t height_in_millimeters = 0;
  std::uint16_t min_installed_maps = 0;
  std::uint16_t max_installed_maps = 0;
  xcb_visualid_t root_visual = 0;
  std::uint8_t backing_stores = 0;
  std::uint8_t save_unders = 0;
  std::uint8_t root_depth = 0;
  std::vector<Depth> allowed_depths;

  friend bool operator==(const Screen&, const Screen&) = default;
};

/// A client connection to an X server; copies share one socket, which closes with the last copy.
class Connection {
 public:
  /// Connects to `display_name`, or to `DISPLAY` when absent; fails with `ConnectionFailed` when
  /// libxcb cannot connect and `InvalidScreen` when the display names a screen the server lacks.
  static std::expected<Connection, X11Error> connect(std::optional<std::string> display_name);

  /// Allocates a resource id (usually without a request); `ReplyOrId` when libxcb cannot.
  std::expected<std::uint32_t, X11Error> generate_id() const;

  /// Sends InternAtom and waits for the reply (one round trip); `AtomNotFound` when the server
  /// answers None, `Connection` when the request cannot be sent (also for a name longer than
  /// 65535 bytes, which the protocol cannot carry), `Reply` when the wait fails.
  std::expected<xcb_atom_t, X11Error> intern_atom(std::string_view name, bool only_if_exists) const;

  /// Writes every buffered request to the socket; `Connection` when the connection is broken.
  std::expected<void, X11Error> flush() const;

  /// Sends every buffered request and waits until the server has handled them (GetInputFocus,
  /// one round trip): what a flush alone cannot promise. `Reply` when the wait fails.
  std::expected<void, X11Error> round_trip() const;

  /// Returns the next event or X error report already received, or nothing; never blocks.
  /// A broken connection is `Connection`.
  std::expected<std::optional<EventPtr>, X11Error> poll_event() const;

  /// Waits until the socket has something to read (or was closed) or `timeout` passes; true when
  /// it became readable. A negative timeout does not wait; one beyond poll's range waits about
  /// 24 days. Only the socket is watched, not events libxcb already read into its queue: call it
  /// after `poll_event` returned nothing. An interrupted wait returns false early.
  bool wait_readable(std::chrono::nanoseconds timeout) const;

  /// The socket's file descriptor, for a poll loop that waits on several sources.
  int fd() const { return xcb_get_file_descriptor(conn()); }
  /// The raw libxcb connection for requests this layer does not wrap; owned by the connection.
  xcb_connection_t* conn() const { return conn_.get(); }
  /// The shared handle itself, for holders that must keep the socket open.
  const std::shared_ptr<xcb_connection_t>& shared_conn() const { return conn_; }
  /// The chosen screen as the setup described it.
  const Screen& screen() const { return screen_; }
  /// Index of the chosen screen in the setup's screen list.
  std::size_t screen_num() const { return screen_num_; }

 private:
  Connection(std::shared_ptr<xcb_connection_t> conn, Screen screen, std::size_t screen_num)
      : conn_(std::move(conn)), screen_(std::move(screen)), screen_num_(screen_num) {}

  std::shared_ptr<xcb_connection_t> conn_;
  Screen screen_;
  std::size_t screen_num_ = 0;
};

}  // namespace panekit_x11
