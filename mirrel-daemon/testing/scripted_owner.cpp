// The scripted selection owner: ICCCM answers, INCR by property deletes, and its misbehaviours.
#include "scripted_owner.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "panekit_x11/reply.hpp"

namespace mirrel::daemon::testing {

ScriptedOwner::ScriptedOwner(const std::string& display, OwnerBehaviour behaviour) : behaviour_(behaviour) {
  int screen = 0;
  conn_ = xcb_connect(display.c_str(), &screen);
  if (xcb_connection_has_error(conn_)) {
    xcb_disconnect(conn_);
    throw std::runtime_error("scripted owner cannot connect to " + display);
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  targets_ = intern("TARGETS");
  incr_ = intern("INCR");
  clipboard_manager_ = intern("CLIPBOARD_MANAGER");
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve(); });
}

ScriptedOwner::~ScriptedOwner() {
  disconnect();
  close(stop_fd_);
}

void ScriptedOwner::disconnect() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (conn_ != nullptr) {
    xcb_disconnect(conn_);
    conn_ = nullptr;
  }
}

xcb_atom_t ScriptedOwner::intern(std::string_view name) {
  auto reply = panekit_x11::wait_reply(conn_, xcb_intern_atom_reply,
                                       xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  if (!reply) throw std::runtime_error("scripted owner cannot intern " + std::string(name));
  return (*reply)->atom;
}

void ScriptedOwner::set_offers(xcb_window_t window, const std::vector<Offer>& offers) {
  std::vector<TargetData> data;
  for (const auto& offer : offers) data.push_back({intern(offer.target), offer.data});
  std::lock_guard lock(mutex_);
  windows_[window] = std::move(data);
}

void ScriptedOwner::own(xcb_window_t window, std::string_view selection) {
  const xcb_atom_t atom = intern(selection);
  xcb_set_selection_owner(conn_, window, atom, XCB_CURRENT_TIME);
  // The reply comes after the server has handled the SetSelectionOwner.
  auto owner = panekit_x11::wait_reply(conn_, xcb_get_selection_owner_reply, xcb_get_selection_owner(conn_, atom));
  if (!owner || (*owner)->owner != window) throw std::runtime_error("scripted owner did not get the selection");
}

xcb_window_t ScriptedOwner::make_window(xcb_window_t parent) {
  const xcb_window_t window = xcb_generate_id(conn_);
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, parent == XCB_NONE ? root_ : parent, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  sync();
  return window;
}

xcb_window_t ScriptedOwner::take(std::string_view selection, std::vector<Offer> offers, xcb_window_t parent) {
  const xcb_window_t window = make_window(parent);
  set_offers(window, offers);
  own(window, selection);
  return window;
}

void ScriptedOwner::take_again(xcb_window_t window, std::string_view selection, std::vector<Offer> offers) {
  set_offers(window, offers);
  own(window, selection);
}

xcb_window_t ScriptedOwner::make_classed_window(std::string_view instance, std::string_view class_name) {
  const xcb_window_t window = make_window();
  set_wm_class(window, instance, class_name);
  return window;
}

void ScriptedOwner::set_wm_class(xcb_window_t window, std::string_view instance, std::string_view class_name) {
  std::string value(instance);
  value.push_back('\0');
  value += class_name;
  value.push_back('\0');
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(value.size()), value.data());
  sync();
}

void ScriptedOwner::set_cardinal(xcb_window_t window, std::string_view property, xcb_atom_t type, std::uint32_t value) {
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, intern(property), type, 32, 1, &value);
  sync();
}

void ScriptedOwner::destroy_window(xcb_window_t window) {
  xcb_destroy_window(conn_, window);
  sync();
  std::lock_guard lock(mutex_);
  windows_.erase(window);
}

void ScriptedOwner::give_up(std::string_view selection) {
  xcb_set_selection_owner(conn_, XCB_NONE, intern(selection), XCB_CURRENT_TIME);
  sync();
}

xcb_window_t ScriptedOwner::owner_of(std::string_view selection) {
  const xcb_atom_t atom = intern(selection);
  auto owner = panekit_x11::wait_reply(conn_, xcb_get_selection_owner_reply, xcb_get_selection_owner(conn_, atom));
  return owner ? (*owner)->owner : XCB_NONE;
}

void ScriptedOwner::hand_over(xcb_window_t window, const std::vector<std::string>& targets) {
  {
    std::lock_guard lock(mutex_);
    hand_over_answer_.reset();
  }
  xcb_atom_t property = XCB_NONE;
  if (!targets.empty()) {
    property = intern("MIRREL_TEST_SAVE");
    std::vector<xcb_atom_t> atoms;
    for (const auto& target : targets) atoms.push_back(intern(target));
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
  }
  xcb_convert_selection(conn_, window, clipboard_manager_, intern("SAVE_TARGETS"), property, XCB_CURRENT_TIME);
  xcb_flush(conn_);
}

std::optional<xcb_atom_t> ScriptedOwner::hand_over_answer(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard lock(mutex_);
      if (hand_over_answer_) return hand_over_answer_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

void ScriptedOwner::sync() {
  // A reply comes after the server handled every earlier request, so another client sees them.
  panekit_x11::Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

void ScriptedOwner::serve() {
  for (;;) {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const auto wait = send_due_chunks(std::chrono::milliseconds(100));
    xcb_flush(conn_);
    poll(fds, 2, static_cast<int>(wait.count()));
    if (fds[1].revents & POLLIN) return;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_)) {
      panekit_x11::EventPtr event(raw);
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_SELECTION_REQUEST) {
        on_request(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
      } else if (type == XCB_SELECTION_NOTIFY) {
        const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        std::lock_guard lock(mutex_);
        if (notify.selection == clipboard_manager_) hand_over_answer_ = notify.property;
      } else if (type == XCB_PROPERTY_NOTIFY) {
        on_property_delete(*reinterpret_cast<const xcb_property_notify_event_t*>(event.get()));
      }
      if (dead_) return;
    }
    if (xcb_connection_has_error(conn_)) return;
    xcb_flush(conn_);
  }
}

std::vector<xcb_atom_t> ScriptedOwner::requested_targets() {
  std::lock_guard lock(mutex_);
  return requested_;
}

void ScriptedOwner::on_request(const xcb_selection_request_event_t& request) {
  {
    std::lock_guard lock(mutex_);
    requested_.push_back(request.target);
  }
  if (!behaviour_.answers || silent_) return;
  if (request.target == targets_ && behaviour_.before_answering_targets) behaviour_.before_answering_targets();
  // ICCCM: an obsolete requestor may pass None as the property, meaning the target's name.
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  xcb_atom_t answered = XCB_NONE;
  {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(request.owner);
    const std::vector<TargetData> none;
    const auto& offers = found == windows_.end() ? none : found->second;
    if (request.target == targets_) {
      if (behaviour_.answers_targets) {
        std::vector<xcb_atom_t> list{targets_};
        for (const auto& offer : offers) list.push_back(offer.target);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(list.size()), list.data());
        answered = property;
      }
    } else {
      const auto offer =
          std::find_if(offers.begin(), offers.end(), [&](const TargetData& d) { return d.target == request.target; });
      if (offer != offers.end() && offer->data.size() > behaviour_.incr_above) {
        // INCR: announce the size, then send a chunk each time the requestor deletes the property.
        const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(conn_, request.requestor, XCB_CW_EVENT_MASK, values);
        const auto size = behaviour_.incr_announced.value_or(static_cast<std::uint32_t>(offer->data.size()));
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
        transfers_.push_back({request.requestor, property, offer->target, offer->data, 0, 0, std::nullopt});
        answered = property;
      } else if (offer != offers.end()) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, offer->target, 8,
                            static_cast<std::uint32_t>(offer->data.size()), offer->data.data());
        answered = property;
      }
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered;
  xcb_send_event(conn_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(conn_);
}

void ScriptedOwner::on_property_delete(const xcb_property_notify_event_t& event) {
  if (event.state != XCB_PROPERTY_DELETE) return;
  std::lock_guard lock(mutex_);
  const auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == event.window && t.property == event.atom;
  });
  if (transfer == transfers_.end()) return;
  if (behaviour_.hang_after_chunks && transfer->chunks == *behaviour_.hang_after_chunks) return;
  if (behaviour_.die_after_chunks && transfer->chunks == *behaviour_.die_after_chunks) {
    xcb_disconnect(conn_);
    conn_ = nullptr;
    dead_ = true;
    return;
  }
  if (behaviour_.chunk_delay.count() > 0) {
    transfer->chunk_due = std::chrono::steady_clock::now() + behaviour_.chunk_delay;
    return;
  }
  send_chunk(static_cast<std::size_t>(transfer - transfers_.begin()));
  xcb_flush(conn_);
}

void ScriptedOwner::send_chunk(std::size_t index) {
  Transfer& transfer = transfers_[index];
  const std::size_t size = std::min(behaviour_.chunk_size, transfer.data.size() - transfer.offset);
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type, 8,
                      static_cast<std::uint32_t>(size), transfer.data.data() + transfer.offset);
  transfer.offset += size;
  ++transfer.chunks;
  ++chunks_sent_;
  transfer.chunk_due.reset();
  // The zero-length chunk ends the transfer.
  if (size == 0) transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::chrono::milliseconds ScriptedOwner::send_due_chunks(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  auto wait = limit;
  for (std::size_t i = transfers_.size(); i-- > 0;) {
    const auto due = transfers_[i].chunk_due;
    if (!due) continue;
    if (*due <= now) {
      send_chunk(i);
    } else {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*due - now));
    }
  }
  return wait;
}

}  // namespace mirrel::daemon::testing
