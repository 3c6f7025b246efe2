// The selection owner's state: takes at a server time, the selections and the manager selection
// held, and the connection's events routed to the request answerer and the INCR transfers.
#include "owner_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "mirrel_daemon/log/daemon_log.hpp"
#include "mirrel_daemon/owner/manager_request.hpp"
#include "mirrel_daemon/owner/selection_request.hpp"
#include "mirrel_daemon/owner/window_manager.hpp"
#include "mirrel_daemon/selection/window_owner.hpp"
#include "mirrel_daemon/selection/x11_error.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {
namespace {

using owner_parts::request_headroom;

constexpr std::string_view log_target = "mirrel::daemon::owner";

// The largest property written in one piece, whole answer or INCR chunk. xsel reads at most
// 4,000,000 bytes per GetProperty and relies on the delete-after-reading-all to pace INCR, so a
// larger property is cut short (or stalls the transfer); 2 MiB still keeps 16 MiB to 8 chunks.
constexpr std::size_t max_chunk_bytes = std::size_t{2} << 20;
// The server answers a property change at once; this bounds a start-up wait on a server that hangs.
constexpr std::chrono::seconds claim_limit{5};

constexpr std::string_view manager_taken = "another clipboard manager owns CLIPBOARD_MANAGER";

}  // namespace

ClipboardOwner::State::State(panekit_x11::Connection conn, xcb_window_t window, SelectionAtoms atoms,
                             std::size_t max_request_bytes, HandOverListener* listener)
    : listener_(listener),
      conn_(std::move(conn)),
      window_(conn_.shared_conn(), window),
      atoms_(atoms),
      max_property_bytes_(std::min(max_request_bytes - request_headroom, max_chunk_bytes)),
      transfers_(max_property_bytes_) {}

ClipboardOwner::State::~State() { xcb_flush(c()); }

void ClipboardOwner::State::take(Selection selection, std::shared_ptr<const Content> content,
                                 std::function<void(std::expected<void, Error>)> done) {
  pending_.push_back({selection, std::move(content), std::move(done), false, false});
  ask_time();
}

std::expected<void, Error> ClipboardOwner::State::take_at(Selection selection, std::shared_ptr<const Content> content,
                                                          xcb_timestamp_t time) {
  return become_owner({selection, std::move(content), nullptr, false, false}, time);
}

std::expected<void, Error> ClipboardOwner::State::clear(Selection selection) {
  forget(selection);
  const xcb_atom_t atom = selection_atom(selection, atoms_);
  // CurrentTime is never older than the last change, so this empties the selection whoever
  // holds it; the server then sends that owner SelectionClear.
  xcb_set_selection_owner(c(), XCB_NONE, atom, XCB_CURRENT_TIME);
  auto owner = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, xcb_get_selection_owner(c(), atom));
  if (!owner) return std::unexpected(from_x11(owner.error()));
  return {};
}

std::expected<void, Error> ClipboardOwner::State::claim_manager() {
  auto current = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply,
                                         xcb_get_selection_owner(c(), atoms_.clipboard_manager));
  if (!current) return std::unexpected(from_x11(current.error()));
  if ((*current)->owner == window_.get()) return {};
  if ((*current)->owner != XCB_NONE) {
    // On a Wayland desktop the compositor's X bridge, a window of the window manager's client,
    // may hold it: that is no history manager, so the daemon records beside it, without the
    // hand-overs of exiting programs (they go to the bridge).
    if (!made_by_window_manager(c(), conn_.screen().root, (*current)->owner)) {
      return std::unexpected(
          Error::other(fmt::format("{} ({}); stop that program before starting mirrel", manager_taken,
                                   describe_window_owner(c(), atoms_, (*current)->owner))));
    }
    base::log::info(log_target,
                    "CLIPBOARD_MANAGER is held by the window manager (a compositor's X bridge): recording "
                    "without taking the clipboard of programs at their exit");
    return {};
  }
  // Taken like the other selections, at the time of a clock event; the wait handles whatever
  // else arrives meanwhile as the loop would.
  std::optional<std::expected<void, Error>> result;
  pending_.push_back(
      {Selection::Clipboard, nullptr, [&result](std::expected<void, Error> r) { result = std::move(r); }, false, true});
  ask_time();
  const auto deadline = Clock::now() + claim_limit;
  while (!result) {
    if (auto dispatched = dispatch(); !dispatched) return dispatched;
    if (result) break;
    const auto now = Clock::now();
    if (now >= deadline) {
      for (auto& pending : pending_) {
        if (pending.manager) pending.done = nullptr;  // `result` is about to go
      }
      return std::unexpected(Error::x11_connection(ForeignError::timed_out("the X server's clock event")));
    }
    conn_.wait_readable(deadline - now);
  }
  return *result;
}

void ClipboardOwner::State::answer_hand_over(const HandOver& request, bool kept) {
  daemon::answer_hand_over(c(), atoms_, request, kept);
  xcb_flush(c());
}

bool ClipboardOwner::State::owns(Selection selection) const { return owned_[selection_index(selection)].has_value(); }

xcb_window_t ClipboardOwner::State::window() const { return window_.get(); }

int ClipboardOwner::State::fd() const { return conn_.fd(); }

std::optional<Clock::time_point> ClipboardOwner::State::next_deadline() const { return transfers_.next_deadline(); }

void ClipboardOwner::State::on_deadline(Clock::time_point now) {
  transfers_.expire(c(), now);
  xcb_flush(c());
}

std::expected<void, Error> ClipboardOwner::State::dispatch() {
  for (;;) {
    auto event = conn_.poll_event();
    if (!event) return fail(from_x11(event.error()));
    if (*event) {
      handle(***event);
      continue;
    }
    if (auto flushed = conn_.flush(); !flushed) return fail(from_x11(flushed.error()));
    // Writing can make libxcb read as well, queueing events without the socket staying readable.
    panekit_x11::EventPtr queued(xcb_poll_for_queued_event(c()));
    if (!queued) return {};
    handle(*queued);
  }
}

xcb_connection_t* ClipboardOwner::State::c() const { return conn_.conn(); }

void ClipboardOwner::State::ask_time() {
  // A zero-length append changes nothing but still makes the server send PropertyNotify with
  // its current time. ICCCM wants that real time in SetSelectionOwner, not CurrentTime: it is
  // what TIMESTAMP answers and what requests are checked against.
  xcb_change_property(c(), XCB_PROP_MODE_APPEND, window_.get(), atoms_.clock, atoms_.integer, 32, 0, nullptr);
  xcb_flush(c());
}

// Our hold on `selection` ends here, and so do the takes of it still waiting.
void ClipboardOwner::State::forget(Selection selection) {
  for (auto& pending : pending_) {
    if (!pending.manager && pending.selection == selection) pending.released = true;
  }
  owned_[selection_index(selection)].reset();
}

std::unexpected<Error> ClipboardOwner::State::fail(Error error) {
  auto pending = std::exchange(pending_, {});
  for (auto& take : pending) {
    if (take.done) take.done(std::unexpected(error));
  }
  return std::unexpected(std::move(error));
}

void ClipboardOwner::State::handle(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7F) {
    case 0: on_error(reinterpret_cast<const xcb_generic_error_t&>(event)); break;
    case XCB_PROPERTY_NOTIFY: on_property(reinterpret_cast<const xcb_property_notify_event_t&>(event)); break;
    case XCB_SELECTION_REQUEST: on_request(reinterpret_cast<const xcb_selection_request_event_t&>(event)); break;
    case XCB_SELECTION_CLEAR: on_clear(reinterpret_cast<const xcb_selection_clear_event_t&>(event)); break;
    case XCB_DESTROY_NOTIFY:
      transfers_.on_window_gone(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
      break;
    default: break;
  }
}

void ClipboardOwner::State::on_error(const xcb_generic_error_t& error) {
  // Requests to requestors' windows are unchecked: a requestor may vanish at any moment, and
  // the BadWindow that follows only ends its transfers.
  if (error.error_code == XCB_WINDOW) {
    transfers_.on_window_gone(error.resource_id);
    base::log::debug(log_target, "selection owner: requestor window 0x{:x} is gone", error.resource_id);
    return;
  }
  base::log::warn(log_target, "selection owner: {}", panekit_x11::XcbError::protocol(error).message());
}

void ClipboardOwner::State::on_property(const xcb_property_notify_event_t& event) {
  if (event.window == window_.get() && event.atom == atoms_.clock && event.state == XCB_PROPERTY_NEW_VALUE) {
    confirm_take(event.time);
  } else if (event.state == XCB_PROPERTY_DELETE) {
    transfers_.on_property_deleted(c(), event.window, event.atom, Clock::now());
  }
}

// Each append of `take` produces one PropertyNotify, in order: this one belongs to the oldest
// pending take.
void ClipboardOwner::State::confirm_take(xcb_timestamp_t time) {
  if (pending_.empty()) return;
  PendingTake take = std::move(pending_.front());
  pending_.pop_front();
  auto result = become_owner(take, time);
  if (take.done) take.done(std::move(result));
}

std::expected<void, Error> ClipboardOwner::State::become_owner(const PendingTake& take, xcb_timestamp_t time) {
  if (take.manager) return become_manager(time);
  if (take.released)
    return std::unexpected(
        Error::other(fmt::format("{} released before it was taken", selection_name(take.selection))));
  // Every request goes out before a reply is read: the take costs one round trip.
  std::optional<xcb_intern_atom_cookie_t> mime_cookie;
  if (take.content->kind == ContentKind::Image) {
    const std::string& name = take.content->mime_type;
    // InternAtom carries the name's length in 16 bits.
    if (name.size() > 0xFFFF) return std::unexpected(Error::other("the image type's name is too long"));
    mime_cookie = xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(name.size()), name.data());
  }
  const xcb_atom_t selection = selection_atom(take.selection, atoms_);
  xcb_set_selection_owner(c(), window_.get(), selection, time);
  // SetSelectionOwner has no reply and silently does nothing when the selection changed hands
  // after `time`; asking who owns it now is the only confirmation.
  auto owner = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, xcb_get_selection_owner(c(), selection));
  xcb_atom_t mime = XCB_ATOM_NONE;
  if (mime_cookie) {
    auto atom = panekit_x11::wait_reply(c(), xcb_intern_atom_reply, *mime_cookie);
    if (!atom) return std::unexpected(from_x11(atom.error()));
    mime = (*atom)->atom;
  }
  if (!owner) return std::unexpected(from_x11(owner.error()));
  if ((*owner)->owner != window_.get()) {
    return std::unexpected(Error::other(fmt::format("another client took {} first", selection_name(take.selection))));
  }
  owned_[selection_index(take.selection)].emplace(Ownership{time, ServedContent(take.content, mime, atoms_)});
  return {};
}

std::expected<void, Error> ClipboardOwner::State::become_manager(xcb_timestamp_t time) {
  xcb_set_selection_owner(c(), window_.get(), atoms_.clipboard_manager, time);
  auto owner = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply,
                                       xcb_get_selection_owner(c(), atoms_.clipboard_manager));
  if (!owner) return std::unexpected(from_x11(owner.error()));
  if ((*owner)->owner != window_.get()) return std::unexpected(Error::other(std::string(manager_taken)));
  manager_since_ = time;
  // ICCCM 2.8: a new manager-selection owner tells the root window's listeners who and since when.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = conn_.screen().root;
  message.type = atoms_.manager;
  message.data.data32[0] = time;
  message.data.data32[1] = atoms_.clipboard_manager;
  message.data.data32[2] = window_.get();
  xcb_send_event(c(), 0, conn_.screen().root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
  xcb_flush(c());
  return {};
}

std::optional<Selection> ClipboardOwner::State::selection_named(xcb_atom_t atom) const {
  if (atom == atoms_.clipboard) return Selection::Clipboard;
  if (atom == atoms_.primary) return Selection::Primary;
  return std::nullopt;
}

void ClipboardOwner::State::on_request(const xcb_selection_request_event_t& request) {
  if (request.selection == atoms_.clipboard_manager) return on_manager_request(request);
  OwnedContent owned;
  auto selection = selection_named(request.selection);
  if (selection && request.owner == window_.get()) {
    if (auto& ownership = owned_[selection_index(*selection)]) owned = {&ownership->content, ownership->since};
  }
  const RequestContext context{c(), &atoms_, &transfers_, max_property_bytes_, Clock::now()};
  answer_selection_request(context, request, owned);
}

void ClipboardOwner::State::on_manager_request(const xcb_selection_request_event_t& request) {
  if (request.owner != window_.get() || !manager_since_ || predates(request.time, *manager_since_)) {
    notify_requestor(c(), request, XCB_ATOM_NONE);
    return;
  }
  if (request.target != atoms_.save_targets) {
    answer_manager_request(c(), atoms_, request, *manager_since_);
    return;
  }
  HandOver hand_over = read_hand_over(c(), atoms_, request);
  if (listener_) return listener_->on_hand_over(std::move(hand_over));
  daemon::answer_hand_over(c(), atoms_, hand_over, false);
}

void ClipboardOwner::State::on_clear(const xcb_selection_clear_event_t& event) {
  if (event.selection == atoms_.clipboard_manager) {
    if (manager_since_) {
      manager_since_.reset();
      base::log::warn(log_target,
                      "selection owner: another program took CLIPBOARD_MANAGER; programs that exit now take their "
                      "clipboard with them");
    }
    return;
  }
  auto selection = selection_named(event.selection);
  if (!selection || !owns(*selection)) return;
  // A clear queued before we took the selection again is stale: the server says who owns it now.
  auto owner =
      panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, xcb_get_selection_owner(c(), event.selection));
  if (owner && (*owner)->owner == window_.get()) return;
  // Transfers in flight keep their own reference to the bytes and finish undisturbed.
  owned_[selection_index(*selection)].reset();
}
}  // namespace mirrel::daemon
