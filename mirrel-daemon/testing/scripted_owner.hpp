// A selection owner for the tests: its own connection, served on its own thread, with scripted
// misbehaviour (no TARGETS, silence, hanging or dying in the middle of an INCR transfer).
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirrel::daemon::testing {

/// One target an owner window offers, with its bytes.
struct Offer {
  std::string target;
  std::string data;
};

struct OwnerBehaviour {
  bool answers = true;          // false: SelectionRequests are never answered
  bool answers_targets = true;  // false: TARGETS is refused, as by owners older than it
  std::size_t incr_above = std::numeric_limits<std::size_t>::max();  // larger values go by INCR
  std::size_t chunk_size = 64 * 1024;
  std::optional<std::size_t> hang_after_chunks;    // then sends nothing more, staying connected
  std::optional<std::size_t> die_after_chunks;     // then closes its connection
  std::optional<std::uint32_t> incr_announced;     // an INCR size other than the real one
  std::chrono::milliseconds chunk_delay{0};        // each INCR chunk sent this long after the delete asking for it
  std::function<void()> before_answering_targets;  // run on the owner's thread before each TARGETS answer
};

class ScriptedOwner {
 public:
  /// Connects to `display` and starts serving; throws (failing the test) when it cannot connect.
  explicit ScriptedOwner(const std::string& display, OwnerBehaviour behaviour = {});
  ScriptedOwner(const ScriptedOwner&) = delete;
  ScriptedOwner& operator=(const ScriptedOwner&) = delete;
  ~ScriptedOwner();

  /// Creates a window (a child of `parent`, else a top-level) offering `offers`, makes it the
  /// owner of `selection` ("CLIPBOARD" or "PRIMARY") and returns it once the server has done so.
  xcb_window_t take(std::string_view selection, std::vector<Offer> offers, xcb_window_t parent = XCB_NONE);
  /// Replaces what `window` offers and takes `selection` again with it, as a drag selection does.
  void take_again(xcb_window_t window, std::string_view selection, std::vector<Offer> offers);
  /// A window (a child of `parent`, else a top-level) that owns nothing.
  xcb_window_t make_window(xcb_window_t parent = XCB_NONE);
  /// A top-level window carrying WM_CLASS "instance\0class_name\0".
  xcb_window_t make_classed_window(std::string_view instance, std::string_view class_name);
  /// Sets WM_CLASS on `window`.
  void set_wm_class(xcb_window_t window, std::string_view instance, std::string_view class_name);
  /// Sets the 32-bit `property` of `window` to one `value` of `type` (WINDOW for WM_CLIENT_LEADER,
  /// CARDINAL for _NET_WM_PID).
  void set_cardinal(xcb_window_t window, std::string_view property, xcb_atom_t type, std::uint32_t value);
  /// Destroys `window` while the connection stays, as a program closing one of its windows does.
  void destroy_window(xcb_window_t window);
  /// Gives `selection` up to None, as a password manager clearing the clipboard does.
  void give_up(std::string_view selection);
  /// What owns `selection` now, as the server says.
  xcb_window_t owner_of(std::string_view selection);
  /// Asks the clipboard manager to keep the clipboard as a program about to exit does: converts
  /// CLIPBOARD_MANAGER to SAVE_TARGETS for `window`, listing `targets` in the property, or with
  /// no property at all when there are none. Its requests keep being served meanwhile.
  void hand_over(xcb_window_t window, const std::vector<std::string>& targets);
  /// The property the manager's answer to `hand_over` named (None: refused), once it came within
  /// `limit`; nothing when it did not.
  std::optional<xcb_atom_t> hand_over_answer(std::chrono::milliseconds limit);
  /// Closes the connection: the server destroys its windows and reports the client closed.
  void disconnect();
  /// From now on leaves every SelectionRequest unanswered, as a program busy quitting does.
  void stop_answering() { silent_ = true; }
  /// True once the owner closed its connection by `die_after_chunks`.
  bool dead() const { return dead_; }
  /// INCR chunks sent so far, the final empty one included.
  std::size_t chunks_sent() const { return chunks_sent_; }
  /// The targets of every SelectionRequest received, in order.
  std::vector<xcb_atom_t> requested_targets();
  /// The atom named `name` on this connection (interned).
  xcb_atom_t atom(std::string_view name) { return intern(name); }

 private:
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    std::size_t offset = 0;
    std::size_t chunks = 0;
    std::optional<std::chrono::steady_clock::time_point> chunk_due;  // a delayed chunk's time
  };
  struct TargetData {
    xcb_atom_t target;
    std::string data;
  };

  void serve();
  void on_request(const xcb_selection_request_event_t& event);
  void on_property_delete(const xcb_property_notify_event_t& event);
  // Sends `transfers_[index]`'s next chunk (the empty one ends and removes it); mutex_ held.
  void send_chunk(std::size_t index);
  // Sends the delayed chunks due by now; the time until the next one, at most `limit`.
  std::chrono::milliseconds send_due_chunks(std::chrono::milliseconds limit);
  xcb_atom_t intern(std::string_view name);
  void set_offers(xcb_window_t window, const std::vector<Offer>& offers);
  void own(xcb_window_t window, std::string_view selection);
  void sync();

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  OwnerBehaviour behaviour_;
  xcb_atom_t targets_ = XCB_NONE;
  xcb_atom_t incr_ = XCB_NONE;
  std::mutex mutex_;  // guards windows_ and transfers_ between the test thread and the server thread
  std::map<xcb_window_t, std::vector<TargetData>> windows_;
  std::vector<Transfer> transfers_;
  std::vector<xcb_atom_t> requested_;
  std::optional<xcb_atom_t> hand_over_answer_;  // guarded by mutex_
  xcb_atom_t clipboard_manager_ = XCB_NONE;
  int stop_fd_ = -1;
  std::atomic<bool> dead_ = false;
  std::atomic<bool> silent_ = false;
  std::atomic<std::size_t> chunks_sent_ = 0;
  std::thread thread_;
};

}  // namespace mirrel::daemon::testing
