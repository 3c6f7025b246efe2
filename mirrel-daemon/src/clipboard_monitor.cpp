// The selection monitor: owner changes from XFixes or polling, PRIMARY settling, conversions in
// flight per selection and their captures delivered in ownership order.
#include "mirrel_daemon/clipboard_monitor.hpp"

#include "base/log_target.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include "conversion.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/reply.hpp"
#include "x11_error.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view kLogTarget = "mirrel::daemon::clipboard_monitor";
// A burst of owner changes converts each one; past this many unfinished ones per selection the
// oldest is given up, so a flood of owners cannot pile up windows and buffers.
constexpr std::size_t kMaxInFlight = 32;

void log(spdlog::level::level_enum level, std::string_view message) { base::log_to_target(level, kLogTarget, message); }

constexpr std::size_t index_of(Selection selection) { return selection == Selection::Clipboard ? 0 : 1; }
constexpr Selection selection_at(std::size_t index) { return index == 0 ? Selection::Clipboard : Selection::Primary; }

ConversionLimits limits_of(const MonitorOptions& options) {
  return {options.max_text_bytes, options.max_image_bytes, options.stall_timeout, std::nullopt};
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

class ClipboardMonitor::State {
 public:
  // A conversion recorded for one owner change, kept in change order until delivered.
  struct InFlight {
    std::unique_ptr<Conversion> conversion;
    xcb_window_t owner;
    std::optional<WindowClass> owner_class;
    std::uint64_t change;  // the owner change it reads, as counted in `Watched::changes`
  };
  // PRIMARY's latest owner while it has not yet kept it for the debounce time.
  struct Settling {
    xcb_window_t owner;
    xcb_timestamp_t time;
    Clock::time_point due;
  };
  struct Watched {
    xcb_atom_t atom = XCB_NONE;
    xcb_window_t last_owner = XCB_NONE;
    std::uint64_t changes = 0;  // owner changes seen, the owner leaving included
    std::deque<InFlight> in_flight;
    std::optional<Settling> settling;
  };
  // A paste or a hand-over, either converting or already answered (`conversion` null, `ready` set).
  struct Explicit {
    std::unique_ptr<Conversion> conversion;
    std::optional<Error> ready;
    xcb_window_t owner = XCB_NONE;
    std::optional<WindowClass> owner_class;
    std::function<void(std::expected<Capture, Error>)> done;
  };

  State(panekit_x11::Connection conn, SelectionAtoms atoms, xcb_window_t window, std::optional<std::uint8_t> xfixes_event,
        MonitorOptions options)
      : conn_(std::move(conn)), atoms_(atoms), window_(window), xfixes_event_(xfixes_event), options_(options) {
    watched_[0].atom = atoms_.clipboard;
    watched_[1].atom = atoms_.primary;
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Conversions destroy their windows on the connection, so they go before it closes.
    for (auto& watched : watched_) watched.in_flight.clear();
    explicit_.clear();
    xcb_destroy_window(c(), window_);
    xcb_flush(c());
  }

  xcb_connection_t* c() const { return conn_.conn(); }
  int fd() const { return conn_.fd(); }
  bool uses_xfixes() const { return xfixes_event_.has_value() && options_.use_xfixes; }

  bool watching(Selection selection) const {
    return selection == Selection::Clipboard ? options_.watch_clipboard : options_.watch_primary;
  }

  void set_options(MonitorOptions options, Clock::time_point now) {
    options_ = options;
    if (!options_.watch_primary) watched_[index_of(Selection::Primary)].settling.reset();
    select_input();
    // The round trip also makes sure the server has taken the new event selection before this
    // returns, so a change made right after a reload is not missed; the owners seen now are the
    // base for the next change.
    read_owners();
    next_poll_ = now + options_.poll_interval;
    flush();
  }

  // Asks XFixes for the watched selections' owner changes, and for nothing on the others.
  void select_input() {
    if (!xfixes_event_) return;
    for (std::size_t i = 0; i < watched_.size(); ++i) {
      const std::uint32_t mask = uses_xfixes() && watching(selection_at(i))
                                     ? XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                           XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                           XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE
                                     : 0;
      xcb_xfixes_select_selection_input(c(), window_, watched_[i].atom, mask);
    }
  }

  // The current owners, as the base that changes are measured against; one round trip.
  void read_owners() {
    std::array<xcb_get_selection_owner_cookie_t, 2> cookies{};
    for (std::size_t i = 0; i < watched_.size(); ++i) cookies[i] = xcb_get_selection_owner(c(), watched_[i].atom);
    for (std::size_t i = 0; i < watched_.size(); ++i) {
      auto reply = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, cookies[i]);
      watched_[i].last_owner = reply ? (*reply)->owner : XCB_NONE;
    }
  }

  void flush() { xcb_flush(c()); }

  std::expected<void, Error> dispatch(ClipboardMonitor& monitor) {
    for (;;) {
      auto event = conn_.poll_event();
      if (!event) return std::unexpected(from_x11(event.error()));
      if (!*event) break;
      handle(monitor, ***event, Clock::now());
      deliver(monitor);
    }
    deliver(monitor);
    flush();
    if (auto failed = panekit_x11::send_failure(c())) return std::unexpected(from_x11(*failed));
    return {};
  }

  void handle(ClipboardMonitor& monitor, const xcb_generic_event_t& event, Clock::time_point now) {
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == 0) {
      // Errors of unchecked requests, typically a ConvertSelection or DestroyWindow racing an
      // owner's exit; the conversion concerned ends by its stall deadline.
      const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
      log(spdlog::level::debug, fmt::format("X error {} for request {}.{}", error.error_code, error.major_code,
                                            error.minor_code));
      return;
    }
    if (xfixes_event_ && type == *xfixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
      on_xfixes(monitor, reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event), now);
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

  Conversion* find(xcb_window_t window) {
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

  void on_xfixes(ClipboardMonitor& monitor, const xcb_xfixes_selection_notify_event_t& event, Clock::time_point now) {
    const auto found = std::find_if(watched_.begin(), watched_.end(),
                                    [&](const Watched& w) { return w.atom == event.selection; });
    if (found == watched_.end()) return;
    const Selection selection = selection_at(static_cast<std::size_t>(found - watched_.begin()));
    if (!watching(selection)) return;
    if (event.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER) {
      // The event's server time stamps the conversion, so an owner that checks it can tell our
      // request belongs to its own ownership.
      on_owner_change(monitor, selection, event.owner, event.timestamp, now);
      return;
    }
    // The window was destroyed or its client closed: the event names no old owner, so the last
    // one seen is reported, with the event's time (the server's time when the owner went).
    owner_gone(monitor, selection, event.timestamp);
  }

  void owner_gone(ClipboardMonitor& monitor, Selection selection, xcb_timestamp_t time) {
    Watched& watched = watched_[index_of(selection)];
    const xcb_window_t old_owner = std::exchange(watched.last_owner, XCB_NONE);
    ++watched.changes;
    watched.settling.reset();
    if (old_owner == XCB_NONE || is_own(monitor, old_owner)) return;
    log(spdlog::level::debug, fmt::format("{} owner 0x{:x} went away", selection_name(selection), old_owner));
    if (monitor.on_owner_gone) monitor.on_owner_gone(selection, old_owner, time);
  }

  static bool is_own(const ClipboardMonitor& monitor, xcb_window_t window) {
    return monitor.is_own_window && monitor.is_own_window(window);
  }

  void on_owner_change(ClipboardMonitor& monitor, Selection selection, xcb_window_t owner, xcb_timestamp_t time,
                       Clock::time_point now) {
    Watched& watched = watched_[index_of(selection)];
    watched.last_owner = owner;
    ++watched.changes;
    if (monitor.on_owner_changed) monitor.on_owner_changed(selection, owner);
    if (owner == XCB_NONE || is_own(monitor, owner)) {
      watched.settling.reset();
      return;
    }
    if (selection == Selection::Primary && options_.primary_debounce.count() > 0) {
      // A drag selection changes owner data with every mouse motion: only the final one is read.
      watched.settling = Settling{owner, time, now + options_.primary_debounce};
      return;
    }
    start_capture(monitor, selection, owner, time, now);
  }

  void start_capture(ClipboardMonitor& monitor, Selection selection, xcb_window_t owner, xcb_timestamp_t time,
                     Clock::time_point now) {
    auto owner_class = find_window_class(c(), atoms_, owner);
    if (monitor.ignore_owner && monitor.ignore_owner(owner_class)) {
      log(spdlog::level::debug, fmt::format("{} owner 0x{:x} is ignored by its class", selection_name(selection), owner));
      return;
    }
    Watched& watched = watched_[index_of(selection)];
    if (watched.in_flight.size() >= kMaxInFlight) {
      watched.in_flight.front().conversion->abandon("too many conversions in flight");
      deliver(monitor);
    }
    auto conversion = Conversion::start(c(), atoms_, conn_.screen().root, watched.atom, time, ConversionGoal::Record,
                                        limits_of(options_), now);
    if (!conversion) {
      log(spdlog::level::warn, fmt::format("cannot convert {}: {}", selection_name(selection), conversion.error().message()));
      return;
    }
    watched.in_flight.push_back({std::move(*conversion), owner, std::move(owner_class), watched.changes});
  }

  // Hands out finished conversions: per selection only from the front, so a quick later
  // conversion waits for a slow earlier one and captures keep the order of ownership.
  void deliver(ClipboardMonitor& monitor) {
    for (std::size_t i = 0; i < watched_.size(); ++i) {
      Watched& watched = watched_[i];
      while (!watched.in_flight.empty() && watched.in_flight.front().conversion->finished()) {
        InFlight done = std::move(watched.in_flight.front());
        watched.in_flight.pop_front();
        const Selection selection = selection_at(i);
        log(spdlog::level::debug, fmt::format("{} from 0x{:x}: {}", selection_name(selection), done.owner,
                                              done.conversion->outcome()));
        if (done.conversion->status() != ConversionStatus::Converted || !monitor.on_capture) continue;
        monitor.on_capture(Capture{selection, done.conversion->take_content(), std::move(done.owner_class), done.owner,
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
      // The callback may start another conversion, so it runs with the list already consistent.
      if (done.ready) {
        done.done(std::unexpected(std::move(*done.ready)));
      } else if (done.conversion->status() == ConversionStatus::Converted) {
        done.done(
            Capture{Selection::Clipboard, done.conversion->take_content(), std::move(done.owner_class), done.owner});
      } else if (done.conversion->status() == ConversionStatus::Secret) {
        done.done(std::unexpected(Error::other("the owner marked its content secret")));
      } else {
        done.done(std::unexpected(done.conversion->error().value_or(Error::selection_conversion_failed())));
      }
    }
  }

  // Starts converting CLIPBOARD from its current owner on request; the answer comes from
  // `deliver` in every case, so callers are never called back from within the request.
  void convert_clipboard(ConversionGoal goal, xcb_timestamp_t time, ConversionLimits limits,
                         std::vector<xcb_atom_t> targets, const ClipboardMonitor* filter_by,
                         std::function<void(std::expected<Capture, Error>)> done) {
    Explicit request{nullptr, std::nullopt, XCB_NONE, std::nullopt, std::move(done)};
    auto owner = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, xcb_get_selection_owner(c(), atoms_.clipboard));
    if (!owner) {
      request.ready = from_x11(owner.error());
    } else if ((*owner)->owner == XCB_NONE) {
      request.ready = Error::selection_conversion_failed();
    } else {
      request.owner = (*owner)->owner;
      if (filter_by) request.owner_class = find_window_class(c(), atoms_, request.owner);
      if (filter_by && filter_by->ignore_owner && filter_by->ignore_owner(request.owner_class)) {
        request.ready = Error::other("the owner's class is ignored");
      } else if (auto conversion = Conversion::start(c(), atoms_, conn_.screen().root, atoms_.clipboard, time, goal,
                                                     limits, Clock::now())) {
        (*conversion)->restrict_targets(std::move(targets));
        request.conversion = std::move(*conversion);
      } else {
        request.ready = conversion.error();
      }
    }
    explicit_.push_back(std::move(request));
    flush();
  }

  void paste(std::function<void(std::expected<std::string, Error>)> done) {
    convert_clipboard(ConversionGoal::PasteText, XCB_CURRENT_TIME, limits_of(options_), {}, nullptr,
                      [done = std::move(done)](std::expected<Capture, Error> capture) {
                        if (!capture) return done(std::unexpected(std::move(capture.error())));
                        done(std::move(capture->content.bytes));
                      });
  }

  void save_clipboard(const ClipboardMonitor& monitor, xcb_timestamp_t time, std::vector<xcb_atom_t> targets,
                      std::chrono::milliseconds limit, std::function<void(std::expected<Capture, Error>)> done) {
    ConversionLimits limits = limits_of(options_);
    limits.overall_timeout = limit;
    convert_clipboard(ConversionGoal::Record, time, limits, std::move(targets), &monitor, std::move(done));
  }

  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& request : explicit_) {
      // An answer known already is due at once.
      if (request.ready) return Clock::time_point{};
      next = earliest(next, request.conversion->deadline());
    }
    for (const auto& watched : watched_) {
      if (watched.settling) next = earliest(next, watched.settling->due);
      for (const auto& flight : watched.in_flight) next = earliest(next, flight.conversion->deadline());
    }
    if (!uses_xfixes()) next = earliest(next, next_poll_);
    return next;
  }

  void on_deadline(ClipboardMonitor& monitor, Clock::time_point now) {
    if (!uses_xfixes() && now >= next_poll_) {
      poll_owners(monitor, now);
      next_poll_ = now + options_.poll_interval;
    }
    for (std::size_t i = 0; i < watched_.size(); ++i) {
      Watched& watched = watched_[i];
      if (watched.settling && now >= watched.settling->due) {
        const Settling settled = *std::exchange(watched.settling, std::nullopt);
        start_capture(monitor, selection_at(i), settled.owner, settled.time, now);
      }
      for (auto& flight : watched.in_flight) flight.conversion->on_deadline(now);
    }
    for (auto& request : explicit_) {
      if (request.conversion) request.conversion->on_deadline(now);
    }
    deliver(monitor);
    flush();
  }

  // Without XFixes a change is only visible as a different owner window; the same window taking
  // the selection again goes unnoticed, and the time of the change is unknown (CurrentTime).
  void poll_owners(ClipboardMonitor& monitor, Clock::time_point now) {
    std::array<xcb_get_selection_owner_cookie_t, 2> cookies{};
    for (std::size_t i = 0; i < watched_.size(); ++i) cookies[i] = xcb_get_selection_owner(c(), watched_[i].atom);
    for (std::size_t i = 0; i < watched_.size(); ++i) {
      auto reply = panekit_x11::wait_reply(c(), xcb_get_selection_owner_reply, cookies[i]);
      if (!reply) {
        log(spdlog::level::debug, fmt::format("polling the owner failed: {}", reply.error().message()));
        continue;
      }
      const Selection selection = selection_at(i);
      const xcb_window_t owner = (*reply)->owner;
      if (!watching(selection) || owner == watched_[i].last_owner) continue;
      if (owner == XCB_NONE) {
        owner_gone(monitor, selection, XCB_CURRENT_TIME);
        continue;
      }
      on_owner_change(monitor, selection, owner, XCB_CURRENT_TIME, now);
    }
  }

 private:
  panekit_x11::Connection conn_;
  SelectionAtoms atoms_;
  xcb_window_t window_;
  std::optional<std::uint8_t> xfixes_event_;  // the first event code of XFixes, when the server has it
  MonitorOptions options_;
  std::array<Watched, 2> watched_;  // CLIPBOARD, PRIMARY
  std::vector<Explicit> explicit_;
  Clock::time_point next_poll_{};
};

namespace {

// XFixes must be told which version the client speaks before any other request of it.
std::optional<std::uint8_t> init_xfixes(xcb_connection_t* conn) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(conn, &xcb_xfixes_id);
  if (extension == nullptr || !extension->present) return std::nullopt;
  auto version = panekit_x11::wait_reply(conn, xcb_xfixes_query_version_reply,
                                         xcb_xfixes_query_version(conn, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION));
  if (!version) return std::nullopt;
  return extension->first_event;
}

}  // namespace

std::expected<ClipboardMonitor, Error> ClipboardMonitor::create(std::optional<std::string> display,
                                                                MonitorOptions options) {
  auto conn = panekit_x11::Connection::connect(std::move(display));
  if (!conn) return std::unexpected(from_x11(conn.error()));
  auto atoms = SelectionAtoms::create(*conn);
  if (!atoms) return std::unexpected(atoms.error());

  xcb_connection_t* c = conn->conn();
  auto window = conn->generate_id();
  if (!window) return std::unexpected(from_x11(window.error()));
  // XFixes reports owner changes relative to a window of ours; it is never mapped.
  const std::uint32_t values[] = {1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, *window, conn->screen().root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
  if (auto sent = panekit_x11::check_sent(c); !sent) return std::unexpected(from_x11(sent.error()));

  const auto xfixes_event = init_xfixes(c);
  if (!xfixes_event) {
    log(spdlog::level::info, "the X server has no XFixes: polling the selection owners");
  }
  auto state = std::make_unique<State>(std::move(*conn), *atoms, *window, xfixes_event, options);
  state->read_owners();
  state->set_options(options, Clock::now());
  if (auto failed = panekit_x11::send_failure(state->c())) return std::unexpected(from_x11(*failed));
  return ClipboardMonitor(std::move(state));
}

ClipboardMonitor::ClipboardMonitor(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClipboardMonitor::ClipboardMonitor(ClipboardMonitor&&) noexcept = default;
ClipboardMonitor& ClipboardMonitor::operator=(ClipboardMonitor&&) noexcept = default;
ClipboardMonitor::~ClipboardMonitor() = default;

void ClipboardMonitor::set_options(MonitorOptions options) { state_->set_options(options, Clock::now()); }

void ClipboardMonitor::paste(std::function<void(std::expected<std::string, Error>)> done) {
  state_->paste(std::move(done));
}

void ClipboardMonitor::save_clipboard(xcb_timestamp_t time, std::vector<xcb_atom_t> targets,
                                      std::chrono::milliseconds limit,
                                      std::function<void(std::expected<Capture, Error>)> done) {
  state_->save_clipboard(*this, time, std::move(targets), limit, std::move(done));
}

bool ClipboardMonitor::uses_xfixes() const { return state_->uses_xfixes(); }

int ClipboardMonitor::fd() const { return state_->fd(); }

std::expected<void, Error> ClipboardMonitor::dispatch() { return state_->dispatch(*this); }

std::optional<Clock::time_point> ClipboardMonitor::next_deadline() const { return state_->next_deadline(); }

void ClipboardMonitor::on_deadline(Clock::time_point now) { state_->on_deadline(*this, now); }

}  // namespace mirrel::daemon
