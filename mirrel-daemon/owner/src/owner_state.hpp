// ClipboardOwner's state: the selections held, the takes waiting for a server time, the manager selection.
// Shared by the source file that defines the class's public face and the one that defines this state.
#pragma once

#include <array>
#include <deque>

#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "mirrel_daemon/owner/served_content.hpp"
#include "mirrel_daemon/owner/transfer_set.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/resource.hpp"

namespace mirrel::daemon {

// Named, not anonymous: both source files of the owner use it.
namespace owner_parts {

// Room left in a request for its header; the rest of the server's maximum request is data.
constexpr std::size_t request_headroom = 1024;

}  // namespace owner_parts

class ClipboardOwner::State {
 public:
  State(panekit_x11::Connection conn, xcb_window_t window, SelectionAtoms atoms, std::size_t max_request_bytes,
        HandOverListener* listener);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
  void take(Selection selection, std::shared_ptr<const Content> content,
            std::function<void(std::expected<void, Error>)> done);
  std::expected<void, Error> take_at(Selection selection, std::shared_ptr<const Content> content, xcb_timestamp_t time);

  std::expected<void, Error> clear(Selection selection);
  std::expected<void, Error> claim_manager();
  void answer_hand_over(const HandOver& request, bool kept);
  bool owns(Selection selection) const;
  xcb_window_t window() const;
  int fd() const;
  std::optional<Clock::time_point> next_deadline() const;
  void on_deadline(Clock::time_point now);
  std::expected<void, Error> dispatch();

 private:
  // A take waiting for the server's time; `manager` takes CLIPBOARD_MANAGER (no content) instead
  // of `selection`.
  struct PendingTake {
    Selection selection;
    std::shared_ptr<const Content> content;
    std::function<void(std::expected<void, Error>)> done;
    bool released;
    bool manager;
  };
  struct Ownership {
    xcb_timestamp_t since;
    ServedContent content;
  };

  xcb_connection_t* c() const;
  void ask_time();
  void forget(Selection selection);
  std::unexpected<Error> fail(Error error);
  void handle(const xcb_generic_event_t& event);
  void on_error(const xcb_generic_error_t& error);
  void on_property(const xcb_property_notify_event_t& event);
  void confirm_take(xcb_timestamp_t time);
  std::expected<void, Error> become_owner(const PendingTake& take, xcb_timestamp_t time);
  std::expected<void, Error> become_manager(xcb_timestamp_t time);
  std::optional<Selection> selection_named(xcb_atom_t atom) const;
  void on_request(const xcb_selection_request_event_t& request);
  void on_manager_request(const xcb_selection_request_event_t& request);
  void on_clear(const xcb_selection_clear_event_t& event);

  HandOverListener* listener_;  // may be null
  panekit_x11::Connection conn_;
  // The hidden window, destroyed with the state; after the connection, which it keeps open.
  panekit_x11::XResource<xcb_window_t, xcb_destroy_window> window_;
  SelectionAtoms atoms_;
  std::size_t max_property_bytes_;
  TransferSet transfers_;
  std::array<std::optional<Ownership>, 2> owned_;
  std::optional<xcb_timestamp_t> manager_since_;  // set while we hold CLIPBOARD_MANAGER
  std::deque<PendingTake> pending_;
};

}  // namespace mirrel::daemon
