// The selection owner: taking ownership at a server time, losing and releasing it, and routing
// the connection's events to the request answerer and the INCR transfers.
#include "mirrel_daemon/clipboard_owner.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "panekit_x11/connection.hpp"
#include "panekit_x11/reply.hpp"
#include "selection_request.hpp"
#include "served_content.hpp"
#include "transfer_set.hpp"
#include "x11_error.hpp"

namespace mirrel::daemon {
namespace {

// Room left in a request for its header; the rest of the server's maximum request is data.
constexpr std::size_t request_headroom = 1024;
// The largest property written in one piece, whole answer or INCR chunk. xsel reads at most
// 4,000,000 bytes per GetProperty and relies on the delete-after-reading-all to pace INCR, so a
// larger property is cut short (or stalls the transfer); 2 MiB still keeps 16 MiB to 8 chunks.
constexpr std::size_t max_chunk_bytes = std::size_t{2} << 20;

std::size_t index_of(Selection selection) { return selection == Selection::Primary ? 1 : 0; }
const char* name_of(Selection selection) { return selection == Selection::Primary ? "PRIMARY" : "CLIPBOARD"; }

}  // namespace

class ClipboardOwner::State {
 public:
  State(panekit_x11::Connection conn, xcb_window_t window, SelectionAtoms atoms, std::size_t max_request_bytes)
      : conn_(std::move(conn)),
        window_(window),
        atoms_(atoms),
        max_property_bytes_(std::min(max_request_bytes - request_headroom, max_chunk_bytes)),
        transfers_(max_property_bytes_) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    xcb_destroy_window(c(), window_);
    xcb_flush(c());
  }

  void take(Selection selection, std::shared_ptr<const Content> content, std::function<void(std::expected<void, Error>)> done) {
    pending_.push_back({selection, std::move(content), std::move(done), false});
    // A zero-length append changes nothing but still makes the server send PropertyNotify with
    // its current time. ICCCM wants that real time in SetSelectionOwner, not CurrentTime: it is
    // what TIMESTAMP answers and what requests are checked against.
    xcb_change_property(c(), XCB_PROP_MODE_APPEND, window_, atoms_.clock, atoms_.integer, 32, 0, nullptr);
    xcb_flush(c());
  }

  void release(Selection selection) {
    for (auto& pending : pending_) {
      if (pending.selection == selection) pending.released = true;
    }
    auto& owned = owned_[index_of(selection)];
    if (!owned) return;
    // With our own time, the request is ignored if someone else has taken it since.
    xcb_set_selection_owner(c(), XCB_NONE, selection_atom(selection, atoms_), owned->since);
    owned.reset();
    xcb_flush(c());
  }

  bool owns(Selection selection) const { return owned_[index_of(selection)].has_value(); }
  xcb_window_t window() const { return window_; }
  int fd() const { return conn_.fd(); }
  std::optional<Clock::time_point> next_deadline() const { return transfers_.next_deadline(); }

  void on_deadline(Clock::time_point now) {
    transfers_.expire(c(), now);
    xcb_flush(c());
  }

  std::expected<void, Error> dispatch(const std::function<void(Selection)>& on_lost) {
    for (;;) {
      auto event = conn_.poll_event();
      if (!event) return fail(from_x11(event.error()));
      if (*event) {
        handle(***event, on_lost);
        continue;
      }
      if (auto flushed = conn_.flush(); !flushed) return fail(from_x11(flushed.error()));
      // Writing can make libxcb read as well, queueing events without the socket staying readable.
      panekit_x11::EventPtr queued(xcb_poll_for_queued_event(c()));
      if (!queued) return {};
      handle(*queued, on_lost);
    }
  }

 private:
  struct PendingTake {
    Selection selection;
    std::shared_ptr<const Content> content;
    std::function<void(std::expected<void, Error>)> done;
    bool released;
  };
  struct Ownership {
    xcb_timestamp_t since;
    ServedContent content;
  };

  xcb_connection_t* c() const { return conn_.conn(); }

  std::unexpected<Error> fail(Error error) {
    auto pending = std::exchange(pending_, {});
    for (auto& take : pending) {
      if (take.done) take.done(std::unexpected(error));
    }
    return std::unexpected(std::move(error));
  }

  void handle(const xcb_generic_event_t& event, const std::function<void(Selection)>& on_lost) {
    switch (event.response_type & 0x7F) {
      case 0:
        on_error(reinterpret_cast<const xcb_generic_error_t&>(event));
        break;
      case XCB_PROPERTY_NOTIFY:
        on_property(reinterpret_cast<const xcb_property_notify_event_t&>(event));
        break;
      case XCB_SELECTION_REQUEST:
        on_request(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        break;
      case XCB_SELECTION_CLEAR:
        on_clear(reinterpret_cast<const xcb_selection_clear_event_t&>(event), on_lost);
        break;
      case XCB_DESTROY_NOTIFY:
        transfers_.on_window_gone(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
        break;
      default:
        break;
    }
  }

  void on_error(const xcb_generic_error_t& error) {
    // Requests to requestors' windows are unchecked: a requestor may vanish at any moment, and
    // the BadWindow that follows only ends its transfers.
    if (error.error_code == XCB_WINDOW) {
      transfers_.on_window_gone(error.resource_id);
      spdlog::debug("selection owner: requestor window 0x{:x} is gone", error.resource_id);
      return;
    }
    spdlog::warn("selection owner: {}", panekit_x11::XcbError::protocol(error).message());
  }

  void on_property(const xcb_property_notify_event_t& event) {
    if (event.window == window_ && event.atom == atoms_.clock && event.state == XCB_PROPERTY_NEW_VALUE) {
      confirm_take(event.time);
    } else if (event.state == XCB_PROPERTY_DELETE) {
      transfers_.on_property_deleted(c(), event.window, event.atom, Clock::now());
    }
  }

  // Each append of `take` produces one PropertyNotify, in order: this one belongs to the oldest
  // pending take.
  void confirm_take(xcb_timestamp_t time) {
    if (pending_.empty()) return;
    PendingTake take = std::move(pending_.front());
    pending_.pop_front();
    auto result = become_owner(take, time);
    if (take.done) take.done(std::move(result));
  }

  std::expected<void, Error> become_owner(const PendingTake& take, xcb_timestamp_t time) {
    if (take.released) return std::unexpected(Error::other(fmt::format("{} released before it was taken", name_of(take.selection))));
    xcb_atom_t mime = XCB_ATOM_NONE;
    if (take.content->kind == ContentKind::Image) {
      auto atom = conn_.intern_atom(take.content->mime_type, false);
      if (!atom) return std::unexpected(from_x11(atom.error()));
      mime = *atom;
    }
    const xcb_atom_t selection = selection_atom(take.selection, atoms_);
    xcb_set_selection_owner(c(), window_, selection, time);
    // SetSelectionOwner has no reply and silently does nothing when the selection changed hands
    // after `time`; asking who owns it now is the only confirmation.
    auto owner = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, xcb_get_selection_owner(c(), selection));
    if (!owner) return std::unexpected(from_x11(owner.error()));
    if ((*owner)->owner != window_) {
      return std::unexpected(Error::other(fmt::format("another client took {} first", name_of(take.selection))));
    }
    owned_[index_of(take.selection)].emplace(Ownership{time, ServedContent(take.content, mime, atoms_)});
    return {};
  }

  std::optional<Selection> selection_named(xcb_atom_t atom) const {
    if (atom == atoms_.clipboard) return Selection::Clipboard;
    if (atom == atoms_.primary) return Selection::Primary;
    return std::nullopt;
  }

  void on_request(const xcb_selection_request_event_t& request) {
    OwnedContent owned;
    auto selection = selection_named(request.selection);
    if (selection && request.owner == window_) {
      if (auto& ownership = owned_[index_of(*selection)]) owned = {&ownership->content, ownership->since};
    }
    const RequestContext context{c(), &atoms_, &transfers_, max_property_bytes_, Clock::now()};
    answer_selection_request(context, request, owned);
  }

  void on_clear(const xcb_selection_clear_event_t& event, const std::function<void(Selection)>& on_lost) {
    auto selection = selection_named(event.selection);
    if (!selection || !owns(*selection)) return;
    // A clear queued before we took the selection again is stale: the server says who owns it now.
    auto owner = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, xcb_get_selection_owner(c(), event.selection));
    if (owner && (*owner)->owner == window_) return;
    // Transfers in flight keep their own reference to the bytes and finish undisturbed.
    owned_[index_of(*selection)].reset();
    // A copy, so the callback may replace `on_lost` while it runs.
    if (auto notify = on_lost) notify(*selection);
  }

  panekit_x11::Connection conn_;
  xcb_window_t window_;
  SelectionAtoms atoms_;
  std::size_t max_property_bytes_;
  TransferSet transfers_;
  std::array<std::optional<Ownership>, 2> owned_;
  std::deque<PendingTake> pending_;
};

std::expected<ClipboardOwner, Error> ClipboardOwner::create(std::optional<std::string> display) {
  auto conn = panekit_x11::Connection::connect(std::move(display));
  if (!conn) return std::unexpected(from_x11(conn.error()));
  auto atoms = SelectionAtoms::create(*conn);
  if (!atoms) return std::unexpected(atoms.error());
  auto window = conn->generate_id();
  if (!window) return std::unexpected(from_x11(window.error()));

  xcb_connection_t* c = conn->conn();
  // An unmapped InputOnly window never shows; PropertyChange brings the timestamps of `take`.
  const std::array<std::uint32_t, 2> values{1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  auto cookie = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, *window, conn->screen().root, -10, -10, 1, 1, 0,
                                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values.data());
  if (panekit_x11::Reply<xcb_generic_error_t> error{xcb_request_check(c, cookie)}) {
    return std::unexpected(from_x11(panekit_x11::X11Error::reply(panekit_x11::XcbError::protocol(*error))));
  }
  // In 4-byte units; with BIG-REQUESTS (enabled by this call) usually 16 MiB; 0 when the
  // connection broke.
  const std::size_t max_request_bytes = std::size_t{xcb_get_maximum_request_length(c)} * 4;
  if (auto failed = panekit_x11::send_failure(c)) return std::unexpected(from_x11(*failed));
  if (max_request_bytes <= request_headroom) {
    return std::unexpected(Error::other(fmt::format("X server accepts requests of {} bytes only", max_request_bytes)));
  }
  return ClipboardOwner(std::make_unique<State>(std::move(*conn), *window, *atoms, max_request_bytes));
}

ClipboardOwner::ClipboardOwner(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClipboardOwner::ClipboardOwner(ClipboardOwner&&) noexcept = default;
ClipboardOwner& ClipboardOwner::operator=(ClipboardOwner&&) noexcept = default;
ClipboardOwner::~ClipboardOwner() = default;

void ClipboardOwner::take(Selection selection, Content content, std::function<void(std::expected<void, Error>)> done) {
  state_->take(selection, std::make_shared<const Content>(std::move(content)), std::move(done));
}
void ClipboardOwner::release(Selection selection) { state_->release(selection); }
bool ClipboardOwner::owns(Selection selection) const { return state_->owns(selection); }
xcb_window_t ClipboardOwner::window() const { return state_->window(); }
int ClipboardOwner::fd() const { return state_->fd(); }
std::expected<void, Error> ClipboardOwner::dispatch() { return state_->dispatch(on_lost); }
std::optional<Clock::time_point> ClipboardOwner::next_deadline() const { return state_->next_deadline(); }
void ClipboardOwner::on_deadline(Clock::time_point now) { state_->on_deadline(now); }

}  // namespace mirrel::daemon
