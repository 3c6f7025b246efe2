// The selection monitor's state: owner changes, conversions in flight per selection, explicit
// pastes and hand-overs, and the delivery of what they read.
#include "monitor_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "mirrel_daemon/selection/x11_error.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {

namespace {

using monitor_parts::kLogTarget;

// Conversions whose data was asked for before a later owner came carry on beside the newest one;
// past this many unfinished ones per selection the oldest is given up.
constexpr std::size_t kMaxInFlight = 32;
// Events handled per dispatch: a client changing owners as fast as it can must not keep the
// daemon's loop from its socket.
constexpr std::size_t kEventsPerPass = 512;
// Past this many events in one pass the monitor counts as behind a flood; conversion events then
// wait (up to a bound) until the queue is empty, as reading a property is a round trip, which
// would pull every event the server holds for us into memory ahead of its reply.
constexpr std::size_t kEventsBeforeBehind = 64;
constexpr std::size_t kMaxDeferred = 1024;
// After an owner change seen while behind, round trips wait this long without one: the server may
// still hold a backlog of events for us that a reply would come behind.
constexpr std::chrono::milliseconds kQuietAfterFlood{50};
// Paste requests waiting at once: each answer is a copy of the clipboard's text for its client.
constexpr std::size_t kMaxPastesWaiting = 4;

ConversionLimits limits_of(const MonitorOptions& options) {
  return {options.max_text_bytes, options.max_image_bytes, options.stall_timeout, std::nullopt};
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

ClipboardMonitor::State::State(panekit_x11::Connection conn, SelectionAtoms atoms, xcb_window_t window,
                               std::optional<std::uint8_t> xfixes_event, MonitorOptions options,
                               MonitorListener* listener)
    : listener_(listener),
      conn_(std::move(conn)),
      atoms_(atoms),
      window_(conn_.shared_conn(), window),
      xfixes_event_(xfixes_event),
      options_(options),
      budget_(options.conversion_budget_bytes) {
  watched_[0].atom = atoms_.clipboard;
  watched_[1].atom = atoms_.primary;
}

ClipboardMonitor::State::~State() {
  // Conversions destroy their windows on the connection, so they go before it closes.
  for (auto& watched : watched_) watched.in_flight.clear();
  explicit_.clear();
  xcb_flush(c());
}

xcb_connection_t* ClipboardMonitor::State::c() const { return conn_.conn(); }

int ClipboardMonitor::State::fd() const { return conn_.fd(); }

bool ClipboardMonitor::State::uses_xfixes() const { return xfixes_event_.has_value() && options_.use_xfixes; }

bool ClipboardMonitor::State::watching(Selection selection) const {
  return selection == Selection::Clipboard ? options_.watch_clipboard : options_.watch_primary;
}

void ClipboardMonitor::State::set_options(MonitorOptions options, Clock::time_point now) {
  options_ = options;
  budget_.set_limit(options_.conversion_budget_bytes);
  if (!options_.watch_primary) watched_[selection_index(Selection::Primary)].pending.reset();
  select_input();
  // The round trip also makes sure the server has taken the new event selection before this
  // returns, so a change made right after a reload is not missed; the owners seen now are the
  // base for the next change.
  read_owners();
  next_poll_ = now + options_.poll_interval;
  flush();
}

// Asks XFixes for the watched selections' owner changes, and for nothing on the others.
void ClipboardMonitor::State::select_input() {
  if (!xfixes_event_) return;
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    const std::uint32_t mask = uses_xfixes() && watching(selection_at(i))
                                   ? XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                         XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                         XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE
                                   : 0;
    xcb_xfixes_select_selection_input(c(), window_.get(), watched_[i].atom, mask);
  }
}

// The current owners, as the base that changes are measured against; one round trip.
void ClipboardMonitor::State::read_owners() {
  std::array<xcb_get_selection_owner_cookie_t, 2> cookies{};
  for (std::size_t i = 0; i < watched_.size(); ++i) cookies[i] = xcb_get_selection_owner(c(), watched_[i].atom);
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    auto reply = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, cookies[i]);
    watched_[i].last_owner = reply ? (*reply)->owner : XCB_NONE;
    watched_[i].owner_seen_at = cookies[i].sequence;
  }
}

void ClipboardMonitor::State::flush() { xcb_flush(c()); }

std::expected<void, Error> ClipboardMonitor::State::dispatch() {
  const bool was_behind = backlog_;
  backlog_ = true;
  for (std::size_t handled = 0; handled < kEventsPerPass; ++handled) {
    auto event = conn_.poll_event();
    if (!event) return std::unexpected(from_x11(event.error()));
    if (!*event) {
      backlog_ = false;
      break;
    }
    behind_ = was_behind || handled >= kEventsBeforeBehind;
    handle(***event, Clock::now(), behind_);
    deliver();
  }
  behind_ = false;
  // Owners waiting to be read are read once the queue is empty: a queued later change would
  // make the conversion worthless.
  if (!backlog_) resume(Clock::now());
  deliver();
  flush();
  if (auto failed = panekit_x11::send_failure(c())) return std::unexpected(from_x11(*failed));
  return {};
}

void ClipboardMonitor::State::handle(const xcb_generic_event_t& event, Clock::time_point now, bool behind) {
  const std::uint8_t type = event.response_type & 0x7F;
  if (behind && (type == XCB_SELECTION_NOTIFY || type == XCB_PROPERTY_NOTIFY)) {
    // Past the bound the conversion concerned misses it and ends by its stall deadline.
    if (deferred_.size() < kMaxDeferred) deferred_.push_back(event);
    return;
  }
  if (type == 0) {
    // Errors of unchecked requests, typically a ConvertSelection or DestroyWindow racing an
    // owner's exit; the conversion concerned ends by its stall deadline.
    const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
    base::log::debug(kLogTarget, "{}", panekit_x11::XcbError::protocol(error).message());
    return;
  }
  if (xfixes_event_ && type == *xfixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
    // libxcb widens every event's sequence number: our last request the server had handled
    // when the event was made.
    on_xfixes(reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event), event.full_sequence, now);
    return;
  }
  if (type == XCB_SELECTION_NOTIFY) {
    const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
    if (Conversion* conversion = find(notify.requestor)) conversion->on_selection_notify(notify, now);
    return;
  }
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (Conversion* conversion = find(notify.window)) conversion->on_property_notify(notify, now);
  }
}

// Conversion events held back and owners waiting, once no flood is under way.
void ClipboardMonitor::State::resume(Clock::time_point now) {
  if (now < quiet_after_) return;
  for (const xcb_generic_event_t& event : std::exchange(deferred_, {})) handle(event, now, false);
  deliver();
  start_due(now);
}

Conversion* ClipboardMonitor::State::find(xcb_window_t window) {
  if (window == XCB_NONE) return nullptr;
  for (auto& watched : watched_) {
    for (auto& flight : watched.in_flight) {
      if (flight.conversion->window() == window) return flight.conversion.get();
    }
  }
  for (auto& request : explicit_) {
    if (request.conversion && request.conversion->window() == window) return request.conversion.get();
  }
  return nullptr;
}

void ClipboardMonitor::State::on_xfixes(const xcb_xfixes_selection_notify_event_t& event, std::uint32_t sequence,
                                        Clock::time_point now) {
  const auto found =
      std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.atom == event.selection; });
  if (found == watched_.end()) return;
  const Selection selection = selection_at(static_cast<std::size_t>(found - watched_.begin()));
  if (!watching(selection)) return;
  if (event.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER) {
    // The event's server time stamps the conversion, so an owner that checks it can tell our
    // request belongs to its own ownership.
    on_owner_change(selection, event.owner, event.timestamp, sequence, now);
    return;
  }
  // The window was destroyed or its client closed: the event names no old owner, so the last
  // one seen is reported, with the event's time (the server's time when the owner went).
  owner_gone(selection, event.timestamp, event.subtype == XCB_XFIXES_SELECTION_EVENT_SELECTION_CLIENT_CLOSE);
}

void ClipboardMonitor::State::owner_gone(Selection selection, xcb_timestamp_t time, bool client_closed) {
  Watched& watched = watched_[selection_index(selection)];
  const xcb_window_t old_owner = std::exchange(watched.last_owner, XCB_NONE);
  const bool unread = watched.pending.has_value() ||
                      std::any_of(watched.in_flight.begin(), watched.in_flight.end(), [&](const InFlight& flight) {
                        return flight.change == watched.changes && !flight.conversion->finished();
                      });
  ++watched.changes;
  watched.pending.reset();
  if (old_owner == XCB_NONE || is_own(old_owner)) return;
  base::log::debug(kLogTarget, "{} owner 0x{:x} went away", selection_name(selection), old_owner);
  if (listener_) listener_->on_owner_gone(selection, old_owner, time, client_closed && unread);
}

bool ClipboardMonitor::State::is_own(xcb_window_t window) const {
  return listener_ && listener_->is_own_window(window);
}

// `sequence`: the change happened after the server handled our request of that number.
void ClipboardMonitor::State::on_owner_change(Selection selection, xcb_window_t owner, xcb_timestamp_t time,
                                              std::uint32_t sequence, Clock::time_point now) {
  Watched& watched = watched_[selection_index(selection)];
  watched.last_owner = owner;
  ++watched.changes;
  if (behind_) quiet_after_ = now + kQuietAfterFlood;
  give_up_overtaken(selection, sequence);
  if (listener_) listener_->on_owner_changed(selection, owner);
  if (owner == XCB_NONE || is_own(owner)) {
    watched.pending.reset();
    return;
  }
  // A drag selection changes PRIMARY's owner data with every mouse motion: only the final one
  // is read. A burst of CLIPBOARD owners is read once, from the newest.
  const auto wait = selection == Selection::Primary ? options_.primary_debounce : std::chrono::milliseconds(0);
  watched.pending = Pending{owner, time, now + wait};
}

// A ConvertSelection reaches whoever owns the selection when the server handles it. A
// conversion that had not asked for its data by the time of a change would read the new
// owner's data (a password manager's secret past its own hint included) under the old owner's
// name, so it is given up; one whose data was asked for before reads the old owner's.
void ClipboardMonitor::State::give_up_overtaken(Selection selection, std::uint32_t sequence) {
  constexpr std::string_view why = "the selection changed owner before its data was asked for";
  for (auto& flight : watched_[selection_index(selection)].in_flight) {
    if (!flight.conversion->asked_for_data_by(sequence)) flight.conversion->abandon(why);
  }
  if (selection != Selection::Clipboard) return;
  for (auto& request : explicit_) {
    // A paste reads what the clipboard holds whoever that is; a hand-over is recorded.
    if (!request.conversion || request.goal != ConversionGoal::Record) continue;
    const bool after_read = static_cast<std::int32_t>(sequence - request.owner_read_at) >= 0;
    if (after_read && !request.conversion->asked_for_data_by(sequence)) request.conversion->abandon(why);
  }
}

void ClipboardMonitor::State::start_due(Clock::time_point now) {
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    Watched& watched = watched_[i];
    if (watched.pending && now >= watched.pending->due) {
      const Pending due = *std::exchange(watched.pending, std::nullopt);
      start_capture(selection_at(i), due.owner, due.time, now);
    }
  }
}

void ClipboardMonitor::State::start_capture(Selection selection, xcb_window_t owner, xcb_timestamp_t time,
                                            Clock::time_point now) {
  std::optional<WindowClass> owner_class;
  if (options_.class_before_asking) {
    owner_class = find_window_class(c(), atoms_, owner);
    if (listener_ && listener_->ignores_owner(owner_class)) {
      base::log::debug(kLogTarget, "{} owner 0x{:x} is ignored by its class", selection_name(selection), owner);
      return;
    }
  }
  Watched& watched = watched_[selection_index(selection)];
  // Earlier owners' data still arriving carries on beside this one, up to a bound.
  if (watched.in_flight.size() >= kMaxInFlight) {
    watched.in_flight.front().conversion->abandon("too many conversions in flight");
    deliver();
  }
  ConversionLimits limits = limits_of(options_);
  limits.overall_timeout = options_.capture_timeout;
  auto conversion = Conversion::start(conn_.shared_conn(), atoms_, conn_.screen().root, watched.atom, time,
                                      ConversionGoal::Record, limits, budget_, now);
  if (!conversion) {
    base::log::warn(kLogTarget, "cannot convert {}: {}", selection_name(selection), conversion.error().message());
    return;
  }
  if (!options_.class_before_asking) {
    // The request for TARGETS goes out first: the owner answers while its class is looked up.
    flush();
    owner_class = find_window_class(c(), atoms_, owner);
  }
  watched.in_flight.push_back({std::move(*conversion), owner, std::move(owner_class), watched.changes});
}

// Hands out finished conversions as they finish: a slow owner does not hold back the captures
// of later ones, which are `newest` while no further change came.
void ClipboardMonitor::State::deliver() {
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    Watched& watched = watched_[i];
    std::vector<InFlight> finished;
    for (auto it = watched.in_flight.begin(); it != watched.in_flight.end();) {
      if (!it->conversion->finished()) {
        ++it;
        continue;
      }
      finished.push_back(std::move(*it));
      it = watched.in_flight.erase(it);
    }
    const Selection selection = selection_at(i);
    for (InFlight& done : finished) {
      base::log::debug(kLogTarget, "{} from 0x{:x}: {}", selection_name(selection), done.owner,
                       done.conversion->outcome());
      if (done.conversion->status() != ConversionStatus::Converted || !listener_) continue;
      listener_->on_capture(Capture{selection, done.conversion->take_content(), std::move(done.owner_class), done.owner,
                                    done.change == watched.changes});
    }
  }
  for (std::size_t i = 0; i < explicit_.size();) {
    Explicit& request = explicit_[i];
    if (!request.ready && !request.conversion->finished()) {
      ++i;
      continue;
    }
    Explicit done = std::move(request);
    explicit_.erase(explicit_.begin() + static_cast<std::ptrdiff_t>(i));
    // The callbacks may start another conversion, so they run with the list already consistent.
    std::expected<Capture, Error> result = std::unexpected(Error::selection_conversion_failed());
    if (done.ready) {
      result = std::unexpected(std::move(*done.ready));
    } else if (done.conversion->status() == ConversionStatus::Converted) {
      result = Capture{Selection::Clipboard, done.conversion->take_content(), std::move(done.owner_class), done.owner};
    } else if (done.conversion->status() == ConversionStatus::Secret) {
      result = std::unexpected(Error::other("the owner marked its content secret"));
    } else if (done.conversion->error()) {
      result = std::unexpected(*done.conversion->error());
    }
    for (std::size_t w = 0; w < done.waiting.size(); ++w) {
      if (w + 1 == done.waiting.size()) {
        done.waiting[w].done(std::move(result));
      } else {
        done.waiting[w].done(result);
      }
    }
  }
}

// A running paste of `owner` that no CLIPBOARD change has overtaken, for another paste to share.
ClipboardMonitor::State::Explicit* ClipboardMonitor::State::shared_paste(xcb_window_t owner) {
  for (auto& request : explicit_) {
    if (request.conversion && !request.conversion->finished() && request.goal == ConversionGoal::PasteText &&
        request.owner == owner && request.clipboard_changes == watched_[0].changes) {
      return &request;
    }
  }
  return nullptr;
}

// Starts converting CLIPBOARD from its current owner on request; the answer comes from
// `deliver` in every case, so callers are never called back from within the request.
void ClipboardMonitor::State::convert_clipboard(ConversionGoal goal, xcb_timestamp_t time, ConversionLimits limits,
                                                std::vector<xcb_atom_t> targets, bool filtered, Waiter waiter) {
  Explicit request;
  request.goal = goal;
  request.clipboard_changes = watched_[0].changes;
  request.waiting.push_back(std::move(waiter));
  const auto cookie = xcb_get_selection_owner(c(), atoms_.clipboard);
  request.owner_read_at = cookie.sequence;
  auto owner = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, cookie);
  if (!owner) {
    request.ready = from_x11(owner.error());
  } else if ((*owner)->owner == XCB_NONE) {
    request.ready = goal == ConversionGoal::PasteText ? Error::other("the clipboard is empty: no program holds it")
                                                      : Error::selection_conversion_failed();
  } else {
    request.owner = (*owner)->owner;
    if (goal == ConversionGoal::PasteText) {
      if (Explicit* running = shared_paste(request.owner)) {
        running->waiting.push_back(std::move(request.waiting.front()));
        return;
      }
    }
    if (filtered) request.owner_class = find_window_class(c(), atoms_, request.owner);
    if (filtered && listener_ && listener_->ignores_owner(request.owner_class)) {
      request.ready = Error::other("the owner's class is ignored");
    } else if (auto conversion = Conversion::start(conn_.shared_conn(), atoms_, conn_.screen().root, atoms_.clipboard,
                                                   time, goal, limits, budget_, Clock::now())) {
      (*conversion)->restrict_targets(std::move(targets));
      request.conversion = std::move(*conversion);
    } else {
      request.ready = conversion.error();
    }
  }
  explicit_.push_back(std::move(request));
  flush();
}

std::uint64_t ClipboardMonitor::State::paste(std::function<void(std::expected<std::string, Error>)> done) {
  Waiter answer{next_paste_++, [done = std::move(done)](std::expected<Capture, Error> capture) {
                  if (capture) return done(std::move(capture->content.bytes));
                  if (capture.error().kind() == ErrorKind::UnsupportedTarget) {
                    // An image, say: the person asking needs to know where else to look.
                    return done(std::unexpected(Error::other(
                        "the clipboard holds no text (an image or other data); `mirrel history` lists what was "
                        "recorded and `mirrel show ID` prints an entry whole")));
                  }
                  done(std::unexpected(std::move(capture.error())));
                }};
  const std::uint64_t number = answer.paste;
  std::size_t waiting = 0;
  for (const auto& request : explicit_) {
    if (request.goal == ConversionGoal::PasteText) waiting += request.waiting.size();
  }
  if (waiting >= kMaxPastesWaiting) {
    // Each answer is a copy of the clipboard's text for its client.
    Explicit refused;
    refused.ready = Error::other("too many pastes are waiting for the clipboard's owner");
    refused.waiting.push_back(std::move(answer));
    explicit_.push_back(std::move(refused));
    return number;
  }
  ConversionLimits limits = limits_of(options_);
  limits.overall_timeout = options_.paste_timeout;
  convert_clipboard(ConversionGoal::PasteText, XCB_CURRENT_TIME, limits, {}, false, std::move(answer));
  return number;
}

void ClipboardMonitor::State::cancel_paste(std::uint64_t paste) {
  for (auto request = explicit_.begin(); request != explicit_.end(); ++request) {
    auto& waiting = request->waiting;
    const auto found = std::find_if(waiting.begin(), waiting.end(), [&](const Waiter& w) { return w.paste == paste; });
    if (found == waiting.end()) continue;
    waiting.erase(found);
    // Only pastes share a paste's conversion; left unwanted it would hold its bytes, its slot
    // among the waiting pastes and the owner's attention until its timeout.
    if (waiting.empty() && request->goal == ConversionGoal::PasteText) {
      explicit_.erase(request);
      flush();  // the owner learns at once that its answer's window is gone
    }
    return;
  }
}

void ClipboardMonitor::State::save_clipboard(xcb_timestamp_t time, std::vector<xcb_atom_t> targets,
                                             std::chrono::milliseconds limit, Done done) {
  ConversionLimits limits = limits_of(options_);
  limits.overall_timeout = limit;
  convert_clipboard(ConversionGoal::Record, time, limits, std::move(targets), true, Waiter{0, std::move(done)});
}

std::optional<Clock::time_point> ClipboardMonitor::State::next_deadline() const {
  // Events left over from a full batch, or an answer known already, are due at once.
  if (backlog_) return Clock::time_point{};
  std::optional<Clock::time_point> next;
  for (const auto& request : explicit_) {
    if (request.ready) return Clock::time_point{};
    next = earliest(next, request.conversion->deadline());
  }
  if (!deferred_.empty()) next = earliest(next, quiet_after_);
  for (const auto& watched : watched_) {
    if (watched.pending) next = earliest(next, std::max(watched.pending->due, quiet_after_));
    for (const auto& flight : watched.in_flight) next = earliest(next, flight.conversion->deadline());
  }
  if (!uses_xfixes()) next = earliest(next, next_poll_);
  return next;
}

void ClipboardMonitor::State::on_deadline(Clock::time_point now) {
  if (!uses_xfixes() && now >= next_poll_) {
    poll_owners(now);
    next_poll_ = now + options_.poll_interval;
  }
  if (!backlog_) resume(now);
  for (auto& watched : watched_) {
    for (auto& flight : watched.in_flight) flight.conversion->on_deadline(now);
  }
  for (auto& request : explicit_) {
    if (request.conversion) request.conversion->on_deadline(now);
  }
  deliver();
  flush();
}

// Without XFixes a change is only visible as a different owner window; the same window taking
// the selection again goes unnoticed, and the time of the change is unknown (CurrentTime). It
// happened after the poll that last saw the old owner.
void ClipboardMonitor::State::poll_owners(Clock::time_point now) {
  std::array<xcb_get_selection_owner_cookie_t, 2> cookies{};
  for (std::size_t i = 0; i < watched_.size(); ++i) cookies[i] = xcb_get_selection_owner(c(), watched_[i].atom);
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    auto reply = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, cookies[i]);
    if (!reply) {
      base::log::debug(kLogTarget, "polling the owner failed: {}", reply.error().message());
      continue;
    }
    const Selection selection = selection_at(i);
    const xcb_window_t owner = (*reply)->owner;
    const std::uint32_t seen_before = std::exchange(watched_[i].owner_seen_at, cookies[i].sequence);
    if (!watching(selection) || owner == watched_[i].last_owner) continue;
    if (owner == XCB_NONE) {
      owner_gone(selection, XCB_CURRENT_TIME, false);
      continue;
    }
    on_owner_change(selection, owner, XCB_CURRENT_TIME, seen_before, now);
  }
}
}  // namespace mirrel::daemon
