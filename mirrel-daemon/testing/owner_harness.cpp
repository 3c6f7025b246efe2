// The selection owner's test loop and the ICCCM requestor.
#include "owner_harness.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "panekit_x11/reply.hpp"

namespace mirrel::daemon::owner_testing {

bool pump(ClipboardOwner& owner, const std::function<bool()>& step, const std::vector<int>& fds,
          std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    if (auto dispatched = owner.dispatch(); !dispatched) {
      ADD_FAILURE() << "dispatch failed: " << dispatched.error().debug();
      return false;
    }
    if (step()) return true;
    const auto now = Clock::now();
    if (now >= end) return false;
    if (auto deadline = owner.next_deadline(); deadline && *deadline <= now) {
      owner.on_deadline(now);
      continue;
    }
    std::vector<pollfd> polled{{owner.fd(), POLLIN, 0}};
    for (int fd : fds) {
      if (fd >= 0) polled.push_back({fd, POLLIN, 0});
    }
    ::poll(polled.data(), polled.size(), 20);
  }
}

namespace {

panekit_x11::Connection connect_or_throw(const std::string& display) {
  auto conn = panekit_x11::Connection::connect(display);
  if (!conn) throw std::runtime_error("cannot connect to " + display + ": " + conn.error().debug());
  return std::move(*conn);
}

}  // namespace

Requestor::Requestor(const std::string& display) : conn_(connect_or_throw(display)) {
  auto id = conn_.generate_id();
  if (!id) throw std::runtime_error("no window id: " + id.error().debug());
  window_ = *id;
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto cookie = xcb_create_window_checked(conn(), XCB_COPY_FROM_PARENT, window_, conn_.screen().root, 0, 0, 1, 1, 0,
                                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (panekit_x11::Reply<xcb_generic_error_t> error{xcb_request_check(conn(), cookie)}) {
    throw std::runtime_error("cannot create the requestor's window");
  }
  incr_ = atom("INCR");
}

xcb_atom_t Requestor::atom(std::string_view name) const {
  auto interned = conn_.intern_atom(name, false);
  if (!interned) throw std::runtime_error("cannot intern " + std::string(name));
  return *interned;
}

void Requestor::convert(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t time) {
  finished_ = refused_ = incremental_ = false;
  chunks_ = 0;
  answer_ = {};
  xcb_convert_selection(conn(), window_, selection, target, property, time);
  xcb_flush(conn());
}

Property Requestor::property(xcb_atom_t property) const {
  auto reply = panekit_x11::wait_reply(conn(), xcb_get_property_reply,
                                       xcb_get_property(conn(), 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                        std::numeric_limits<std::uint32_t>::max() / 4));
  if (!reply) throw std::runtime_error("GetProperty failed");
  const auto* value = static_cast<const char*>(xcb_get_property_value(reply->get()));
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply->get()));
  return {(*reply)->type, (*reply)->format, std::string(value, length)};
}

Property Requestor::take_property(xcb_atom_t property) {
  // GetProperty with delete set removes the property once read whole, which is the INCR signal.
  auto reply = panekit_x11::wait_reply(conn(), xcb_get_property_reply,
                                       xcb_get_property(conn(), 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                        std::numeric_limits<std::uint32_t>::max() / 4));
  if (!reply) throw std::runtime_error("GetProperty failed");
  const auto* value = static_cast<const char*>(xcb_get_property_value(reply->get()));
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply->get()));
  xcb_flush(conn());
  return {(*reply)->type, (*reply)->format, std::string(value, length)};
}

std::uint32_t Requestor::all_event_masks() const {
  auto reply =
      panekit_x11::wait_reply(conn(), xcb_get_window_attributes_reply, xcb_get_window_attributes(conn(), window_));
  if (!reply) throw std::runtime_error("GetWindowAttributes failed");
  return (*reply)->all_event_masks;
}

xcb_timestamp_t Requestor::server_time() {
  const xcb_atom_t clock = atom("MIRREL_TEST_CLOCK");
  xcb_change_property(conn(), XCB_PROP_MODE_APPEND, window_, clock, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(conn());
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    while (panekit_x11::EventPtr event{xcb_poll_for_event(conn())}) {
      if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
      if (notify.window == window_ && notify.atom == clock) return notify.time;
    }
    pollfd p{fd(), POLLIN, 0};
    ::poll(&p, 1, 20);
  }
  throw std::runtime_error("the server sent no PropertyNotify");
}

xcb_window_t Requestor::owner_of(std::string_view selection) const {
  auto reply =
      panekit_x11::wait_reply(conn(), xcb_get_selection_owner_reply, xcb_get_selection_owner(conn(), atom(selection)));
  if (!reply) throw std::runtime_error("GetSelectionOwner failed");
  return (*reply)->owner;
}

void Requestor::destroy_window() {
  xcb_destroy_window(conn(), window_);
  xcb_flush(conn());
  window_ = XCB_NONE;
}

bool Requestor::step() {
  while (panekit_x11::EventPtr event{xcb_poll_for_event(conn())}) {
    const auto type = event->response_type & 0x7F;
    if (type == XCB_SELECTION_NOTIFY) {
      const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(*event);
      reply_property_ = notify.property;
      if (notify.property == XCB_ATOM_NONE) {
        refused_ = finished_ = true;
        continue;
      }
      Property first = take_property(notify.property);
      if (first.type == incr_) {
        incremental_ = true;
      } else {
        answer_ = std::move(first);
        finished_ = true;
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
      if (!incremental_ || finished_ || notify.atom != reply_property_ || notify.state != XCB_PROPERTY_NEW_VALUE)
        continue;
      if (stop_after_ && chunks_ >= *stop_after_) continue;
      read_chunk();
    }
  }
  return finished_;
}

void Requestor::read_chunk() {
  Property chunk = take_property(reply_property_);
  // No property at all: a notification of one already read (by `resume`), not the end marker,
  // which keeps its type.
  if (chunk.type == XCB_ATOM_NONE) return;
  if (chunk.bytes.empty()) {
    finished_ = true;
    return;
  }
  ++chunks_;
  answer_.type = chunk.type;
  answer_.format = chunk.format;
  answer_.bytes += chunk.bytes;
}

void Requestor::resume() {
  stop_after_.reset();
  if (incremental_ && !finished_) read_chunk();
}

}  // namespace mirrel::daemon::owner_testing
