// ClipboardMonitor's state: the watched selections, the conversions in flight and their delivery.
// Shared by the source file that defines the class's public face and the one that defines this state.
#pragma once

#include <xcb/xfixes.h>

#include <array>
#include <string_view>
#include <vector>

#include "mirrel_daemon/selection/clipboard_monitor.hpp"
#include "mirrel_daemon/selection/conversion.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/resource.hpp"

namespace mirrel::daemon {

// Named, not anonymous: both source files of the monitor use them.
namespace monitor_parts {

// The monitor's log target.
inline constexpr std::string_view kLogTarget = "mirrel::daemon::clipboard_monitor";

}  // namespace monitor_parts

class ClipboardMonitor::State {
 public:
  // A conversion recorded for one owner change, kept until it ends.
  struct InFlight {
    std::unique_ptr<Conversion> conversion;
    xcb_window_t owner;
    std::optional<WindowClass> owner_class;
    std::uint64_t change;  // the owner change it reads, as counted in `Watched::changes`
  };
  // The newest owner, not read yet: PRIMARY's until it kept the selection for the debounce time,
  // CLIPBOARD's until the events queued with it are handled, so a burst of owners costs one
  // conversion.
  struct Pending {
    xcb_window_t owner;
    xcb_timestamp_t time;
    Clock::time_point due;
  };
  struct Watched {
    xcb_atom_t atom = XCB_NONE;
    xcb_window_t last_owner = XCB_NONE;
    std::uint32_t owner_seen_at = 0;  // our request that last found `last_owner` owning it (polling)
    std::uint64_t changes = 0;        // owner changes seen, the owner leaving included
    std::vector<InFlight> in_flight;
    std::optional<Pending> pending;
  };
  using Done = std::function<void(std::expected<Capture, Error>)>;
  struct Waiter {
    std::uint64_t paste = 0;  // its number for `cancel_paste`; 0 for a hand-over
    Done done;
  };
  // A paste or a hand-over, either converting or already answered (`conversion` null, `ready`
  // set); pastes of one owner share a conversion, so `waiting` may hold several.
  struct Explicit {
    std::unique_ptr<Conversion> conversion;
    std::optional<Error> ready;
    ConversionGoal goal = ConversionGoal::PasteText;
    xcb_window_t owner = XCB_NONE;
    std::uint32_t owner_read_at = 0;      // our GetSelectionOwner that named `owner`
    std::uint64_t clipboard_changes = 0;  // CLIPBOARD changes seen when it began
    std::optional<WindowClass> owner_class;
    std::vector<Waiter> waiting;
  };

  State(panekit_x11::Connection conn, SelectionAtoms atoms, xcb_window_t window,
        std::optional<std::uint8_t> xfixes_event, MonitorOptions options, MonitorListener* listener);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
  xcb_connection_t* c() const;
  int fd() const;
  bool uses_xfixes() const;
  bool watching(Selection selection) const;
  void set_options(MonitorOptions options, Clock::time_point now);
  void select_input();
  void read_owners();
  void flush();
  std::expected<void, Error> dispatch();
  void handle(const xcb_generic_event_t& event, Clock::time_point now, bool behind);
  void resume(Clock::time_point now);
  Conversion* find(xcb_window_t window);
  void on_xfixes(const xcb_xfixes_selection_notify_event_t& event, std::uint32_t sequence, Clock::time_point now);
  void owner_gone(Selection selection, xcb_timestamp_t time, bool client_closed);
  bool is_own(xcb_window_t window) const;
  void on_owner_change(Selection selection, xcb_window_t owner, xcb_timestamp_t time, std::uint32_t sequence,
                       Clock::time_point now);
  void give_up_overtaken(Selection selection, std::uint32_t sequence);
  void start_due(Clock::time_point now);
  void start_capture(Selection selection, xcb_window_t owner, xcb_timestamp_t time, Clock::time_point now);
  void deliver();
  Explicit* shared_paste(xcb_window_t owner);
  void convert_clipboard(ConversionGoal goal, xcb_timestamp_t time, ConversionLimits limits,
                         std::vector<xcb_atom_t> targets, bool filtered, Waiter waiter);
  std::uint64_t paste(std::function<void(std::expected<std::string, Error>)> done);
  void cancel_paste(std::uint64_t paste);
  void save_clipboard(xcb_timestamp_t time, std::vector<xcb_atom_t> targets, std::chrono::milliseconds limit,
                      Done done);
  std::optional<Clock::time_point> next_deadline() const;
  void on_deadline(Clock::time_point now);
  void poll_owners(Clock::time_point now);

 private:
  MonitorListener* listener_;  // may be null
  panekit_x11::Connection conn_;
  SelectionAtoms atoms_;
  // The hidden window, destroyed with the state; after the connection, which it keeps open.
  panekit_x11::XResource<xcb_window_t, xcb_destroy_window> window_;
  std::optional<std::uint8_t> xfixes_event_;  // the first event code of XFixes, when the server has it
  MonitorOptions options_;
  ConversionBudget budget_;         // before the conversions, which give their bytes back when destroyed
  std::array<Watched, 2> watched_;  // CLIPBOARD, PRIMARY
  std::vector<Explicit> explicit_;
  std::uint64_t next_paste_ = 1;
  Clock::time_point next_poll_{};
  bool backlog_ = false;                       // the last dispatch left events queued
  std::vector<xcb_generic_event_t> deferred_;  // conversion events held back while behind
  bool behind_ = false;                        // the event being handled came in a flood
  Clock::time_point quiet_after_{};            // no round trip before this time
};

}  // namespace mirrel::daemon
