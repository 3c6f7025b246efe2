// Private servers and synchronisation helpers for the window layer's tests.
#include "x11_test_util.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "test_support/xvfb.hpp"

namespace panekit_x11::testing {

const std::string& display_with(const std::vector<std::string>& extra_args) {
  static std::map<std::vector<std::string>, test_support::Xvfb> servers;
  static std::map<std::vector<std::string>, std::string> failures;
  if (auto it = servers.find(extra_args); it != servers.end()) return it->second.display();
  if (failures.find(extra_args) == failures.end()) {
    auto started = test_support::Xvfb::start(extra_args);
    if (started) return servers.emplace(extra_args, std::move(*started)).first->second.display();
    failures.emplace(extra_args, started.error());
  }
  ADD_FAILURE() << "cannot start the test X server: " << failures[extra_args];
  static const std::string none = ":none";
  return none;
}

Connection connect_to(const std::string& display) {
  auto conn = Connection::connect(display);
  if (!conn) {
    // GoogleTest reports an exception escaping a test body as that test's failure.
    throw std::runtime_error("cannot connect to " + display + ": " + conn.error().debug());
  }
  return std::move(*conn);
}

Window make_window(const Connection& conn, WindowConfig config) {
  auto window = Window::create(conn, std::move(config));
  if (!window) throw std::runtime_error("cannot create a window: " + window.error().debug());
  return std::move(*window);
}

void round_trip(xcb_connection_t* conn) {
  Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

unsigned int next_sequence(xcb_connection_t* conn) {
  auto cookie = xcb_get_input_focus(conn);
  Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(conn, cookie, nullptr));
  return cookie.sequence;
}

std::optional<EventPtr> wait_for_event(const Connection& conn,
                                       const std::function<bool(const xcb_generic_event_t&)>& wanted, int round_trips) {
  for (int i = 0; i <= round_trips; ++i) {
    for (;;) {
      auto event = conn.poll_event();
      if (!event || !*event) break;
      if (wanted(***event)) return std::move(**event);
    }
    round_trip(conn.conn());
  }
  return std::nullopt;
}

void drain_events(const Connection& conn) {
  round_trip(conn.conn());
  for (;;) {
    auto event = conn.poll_event();
    if (!event || !*event) return;
  }
}

}  // namespace panekit_x11::testing
