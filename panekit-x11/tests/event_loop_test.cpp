// Event translation over built events (no server needed), the loop state, and events a real
// server delivers.
#include "panekit_x11/event_loop.hpp"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "test_support/xvfb.hpp"
#include "x11_test_util.hpp"

namespace panekit_x11 {
namespace {

using testing::connect_to;
using testing::make_window;
using testing::round_trip;
using K = Key::Kind;
using B = MouseButton::Kind;

EventLoop make_loop(const Window& window, std::uint32_t fps = 60, bool continuous = false) {
  auto loop = EventLoop::create(window, fps, continuous);
  if (!loop) throw std::runtime_error(loop.error().debug());
  return std::move(*loop);
}

// Every X event is 32 bytes on the wire; libxcb hands it over with its 32-bit full sequence appended.
struct RawEvent {
  alignas(8) unsigned char bytes[36] = {};
  template <class T>
  T& as() {
    static_assert(sizeof(T) <= sizeof(bytes));
    return *reinterpret_cast<T*>(bytes);
  }
  const xcb_generic_event_t& generic() const { return *reinterpret_cast<const xcb_generic_event_t*>(bytes); }
};

RawEvent key(std::uint8_t type, xcb_window_t window, std::uint8_t detail, std::uint16_t state) {
  RawEvent raw;
  auto& e = raw.as<xcb_key_press_event_t>();
  e.response_type = type;
  e.event = window;
  e.detail = detail;
  e.state = state;
  e.event_x = 11;
  e.event_y = 22;
  e.root_x = 500;  // the root coordinates must not be used
  e.root_y = 600;
  return raw;
}

RawEvent button(std::uint8_t type, xcb_window_t window, std::uint8_t detail, std::int16_t x = 11, std::int16_t y = 22,
                std::uint16_t state = 0) {
  RawEvent raw = key(type, window, detail, state);
  raw.as<xcb_button_press_event_t>().event_x = x;
  raw.as<xcb_button_press_event_t>().event_y = y;
  return raw;
}

RawEvent crossing(std::uint8_t type, xcb_window_t window) {
  RawEvent raw;
  auto& e = raw.as<xcb_enter_notify_event_t>();
  e.response_type = type;
  e.event = window;
  e.event_x = -3;
  e.event_y = 4;
  return raw;
}

RawEvent focus(std::uint8_t type, xcb_window_t window, std::uint8_t detail) {
  RawEvent raw;
  auto& e = raw.as<xcb_focus_in_event_t>();
  e.response_type = type;
  e.event = window;
  e.detail = detail;
  return raw;
}

RawEvent expose(xcb_window_t window) {
  RawEvent raw;
  auto& e = raw.as<xcb_expose_event_t>();
  e.response_type = XCB_EXPOSE;
  e.window = window;
  e.width = 5;
  e.count = 2;
  return raw;
}

RawEvent configure(xcb_window_t window, std::uint16_t w, std::uint16_t h) {
  RawEvent raw;
  auto& e = raw.as<xcb_configure_notify_event_t>();
  e.response_type = XCB_CONFIGURE_NOTIFY;
  e.event = window;
  e.window = window;
  e.width = w;
  e.height = h;
  return raw;
}

RawEvent client_message(xcb_window_t window, xcb_atom_t type, xcb_atom_t first, std::uint8_t format = 32) {
  RawEvent raw;
  auto& e = raw.as<xcb_client_message_event_t>();
  e.response_type = XCB_CLIENT_MESSAGE;
  e.window = window;
  e.type = type;
  e.format = format;
  e.data.data32[0] = first;
  return raw;
}

MouseEvent mouse(std::int32_t x, std::int32_t y, std::optional<MouseButton> b, Modifiers m = {}) {
  return {x, y, b, m};
}

// Translation reads only the event, the window id and two atoms, so made-up values stand in
// for a server's.
constexpr xcb_window_t translated_window = 0x400001;
const Atoms atoms{.wm_protocols = 301, .wm_delete_window = 302, .wm_take_focus = 303, .net_wm_state = 304};

std::optional<Event> translate(const RawEvent& raw) { return translate_event(raw.generic(), translated_window, atoms); }

TEST(TranslateEvent, MapsEveryListedEventForTheWindow) {
  const xcb_window_t w = translated_window;
  const Atoms& a = atoms;
  const Modifiers shift{.shift = true};
  const Modifiers ctrl{.ctrl = true};
  struct Case {
    const char* what;
    RawEvent raw;
    std::optional<Event> expected;
  };
  const Case cases[] = {
      {"key press", key(XCB_KEY_PRESS, w, 38, 0x1), KeyEvent{Key::chr('A'), 38, shift, true}},
      {"sent key press", key(XCB_KEY_PRESS | 0x80, w, 38, 0x2), KeyEvent{Key::chr('A'), 38, {.caps_lock = true}, true}},
      {"key release", key(XCB_KEY_RELEASE, w, 38, 0), KeyEvent{Key::chr('a'), 38, {}, false}},
      {"shifted digit", key(XCB_KEY_PRESS, w, 10, 0x1), KeyEvent{Key::chr('!'), 10, shift, true}},
      {"page down", key(XCB_KEY_PRESS, w, 117, 0), KeyEvent{Key::named(K::PageDown), 117, {}, true}},
      {"control press", key(XCB_KEY_PRESS, w, 37, 0), KeyEvent{Key::unknown(37), 37, {}, true}},
      {"control release", key(XCB_KEY_RELEASE, w, 37, 0x4), KeyEvent{Key::unknown(37), 37, ctrl, false}},
      {"escape", key(XCB_KEY_PRESS, w, 9, 0x20), KeyEvent{Key::named(K::Escape), 9, {}, true}},
      {"left press", button(XCB_BUTTON_PRESS, w, 1, 10, 20, 0x4),
       MousePressEvent{mouse(10, 20, MouseButton::named(B::Left), ctrl)}},
      {"right press", button(XCB_BUTTON_PRESS, w, 3), MousePressEvent{mouse(11, 22, MouseButton::named(B::Right))}},
      {"back press", button(XCB_BUTTON_PRESS, w, 8), MousePressEvent{mouse(11, 22, MouseButton::named(B::Back))}},
      {"button 10 press", button(XCB_BUTTON_PRESS, w, 10), MousePressEvent{mouse(11, 22, MouseButton::other(10))}},
      {"button 0 press", button(XCB_BUTTON_PRESS, w, 0), MousePressEvent{mouse(11, 22, MouseButton::other(0))}},
      {"wheel up", button(XCB_BUTTON_PRESS, w, 4, 1, 2, 0x1), ScrollEvent{1, 2, 0, -1, shift}},
      {"wheel down", button(XCB_BUTTON_PRESS, w, 5), ScrollEvent{11, 22, 0, 1, {}}},
      {"wheel left", button(XCB_BUTTON_PRESS, w, 6), ScrollEvent{11, 22, -1, 0, {}}},
      {"wheel right", button(XCB_BUTTON_PRESS, w, 7), ScrollEvent{11, 22, 1, 0, {}}},
      {"wheel up release", button(XCB_BUTTON_RELEASE, w, 4), std::nullopt},
      {"wheel right release", button(XCB_BUTTON_RELEASE, w, 7), std::nullopt},
      {"left release", button(XCB_BUTTON_RELEASE, w, 1), MouseReleaseEvent{mouse(11, 22, MouseButton::named(B::Left))}},
      {"middle release", button(XCB_BUTTON_RELEASE, w, 2),
       MouseReleaseEvent{mouse(11, 22, MouseButton::named(B::Middle))}},
      {"right release", button(XCB_BUTTON_RELEASE, w, 3, -7, -9, 0x8),
       MouseReleaseEvent{mouse(-7, -9, MouseButton::named(B::Right), {.alt = true})}},
      {"back release", button(XCB_BUTTON_RELEASE, w, 8), MouseReleaseEvent{mouse(11, 22, MouseButton::named(B::Back))}},
      {"forward release", button(XCB_BUTTON_RELEASE, w, 9),
       MouseReleaseEvent{mouse(11, 22, MouseButton::named(B::Forward))}},
      {"button 0 release", button(XCB_BUTTON_RELEASE, w, 0), MouseReleaseEvent{mouse(11, 22, MouseButton::other(0))}},
      {"button 12 release", button(XCB_BUTTON_RELEASE, w, 12),
       MouseReleaseEvent{mouse(11, 22, MouseButton::other(12))}},
      {"motion", button(XCB_MOTION_NOTIFY, w, 0, -32768, 32767, 0x101),
       MouseMoveEvent{mouse(-32768, 32767, std::nullopt, shift)}},
      {"enter", crossing(XCB_ENTER_NOTIFY, w), MouseEnterEvent{-3, 4}},
      {"leave", crossing(XCB_LEAVE_NOTIFY, w), MouseLeaveEvent{}},
      {"focus in", focus(XCB_FOCUS_IN, w, XCB_NOTIFY_DETAIL_POINTER), FocusInEvent{}},
      {"focus out", focus(XCB_FOCUS_OUT, w, XCB_NOTIFY_DETAIL_NONLINEAR), FocusOutEvent{}},
      {"expose", expose(w), ExposeEvent{}},
      {"configure", configure(w, 65535, 420), ResizeEvent{65535, 420}},
      {"close request", client_message(w, a.wm_protocols, a.wm_delete_window), CloseEvent{}},
      {"close request in format 8", client_message(w, a.wm_protocols, a.wm_delete_window, 8), CloseEvent{}},
      {"take focus", client_message(w, a.wm_protocols, a.wm_take_focus), std::nullopt},
      {"other message type", client_message(w, a.net_wm_state, a.wm_delete_window), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(translate(c.raw), c.expected) << c.what;
}

TEST(TranslateEvent, EventsForOtherWindowsErrorsAndUnlistedTypesGiveNothing) {
  const xcb_window_t w = translated_window;
  const xcb_window_t other = w + 1;
  const Atoms& a = atoms;
  RawEvent error;
  error.as<xcb_generic_error_t>().response_type = 0;
  error.as<xcb_generic_error_t>().error_code = XCB_WINDOW;
  error.as<xcb_generic_error_t>().resource_id = w;
  RawEvent map_notify;
  map_notify.as<xcb_map_notify_event_t>().response_type = XCB_MAP_NOTIFY;
  map_notify.as<xcb_map_notify_event_t>().event = w;
  map_notify.as<xcb_map_notify_event_t>().window = w;
  const RawEvent nothing[] = {
      key(XCB_KEY_PRESS, other, 38, 0),
      key(XCB_KEY_RELEASE, other, 38, 0),
      button(XCB_BUTTON_PRESS, other, 1),
      button(XCB_BUTTON_PRESS, other, 4),
      button(XCB_BUTTON_RELEASE, other, 1),
      button(XCB_MOTION_NOTIFY, other, 0),
      crossing(XCB_ENTER_NOTIFY, other),
      crossing(XCB_LEAVE_NOTIFY, other),
      focus(XCB_FOCUS_IN, other, 0),
      focus(XCB_FOCUS_OUT, other, 0),
      expose(other),
      configure(other, 10, 10),
      client_message(other, a.wm_protocols, a.wm_delete_window),
      error,
      map_notify,
  };
  for (const auto& raw : nothing) EXPECT_EQ(translate(raw), std::nullopt) << int(raw.generic().response_type);
}

class Loop : public ::testing::Test {
 protected:
  Loop() : conn_(connect_to(test_support::shared_display())), window_(make_window(conn_)), loop_(make_loop(window_)) {}

  Connection conn_;
  Window window_;
  EventLoop loop_;
};

TEST_F(Loop, StartsRunningWithARedrawDueAndItsOwnAtoms) {
  EXPECT_TRUE(loop_.running);
  EXPECT_TRUE(loop_.needs_redraw);
  EXPECT_FALSE(loop_.continuous);
  EXPECT_EQ(loop_.frame_duration, std::chrono::nanoseconds(16'666'667));
  EXPECT_EQ(loop_.fps(), 60u);
  EXPECT_EQ(loop_.window(), window_.id());
  EXPECT_EQ(loop_.atoms(), window_.atoms());
  EXPECT_EQ(loop_.conn().conn(), window_.conn().conn());

  EventLoop continuous = make_loop(window_, 144, true);
  EXPECT_TRUE(continuous.continuous);
}

TEST_F(Loop, FramePeriodIsOneOverFpsToTheNearestNanosecond) {
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {1, 1'000'000'000}, {3, 333'333'333}, {7, 142'857'143},
      {60, 16'666'667},   {144, 6'944'444}, {0, 1'000'000'000},  // 0 is taken as 1
  };
  for (const auto& [fps, ns] : cases) {
    EXPECT_EQ(make_loop(window_, fps).frame_duration, std::chrono::nanoseconds(ns)) << fps;
  }
}

TEST_F(Loop, ExposeAndConfigureOfItsWindowSetTheRedrawFlagOthersLeaveIt) {
  const xcb_window_t other = window_.id() + 1;
  loop_.needs_redraw = false;
  EXPECT_EQ(loop_.translate_event(key(XCB_KEY_PRESS, window_.id(), 38, 0).generic()),
            Event(KeyEvent{Key::chr('a'), 38, {}, true}));
  loop_.translate_event(focus(XCB_FOCUS_IN, window_.id(), 0).generic());
  EXPECT_EQ(loop_.translate_event(expose(other).generic()), std::nullopt);
  EXPECT_EQ(loop_.translate_event(configure(other, 10, 10).generic()), std::nullopt);
  EXPECT_EQ(loop_.translate_event(EventPtr()), std::nullopt);
  EXPECT_FALSE(loop_.needs_redraw);
  loop_.translate_event(expose(window_.id()).generic());
  EXPECT_TRUE(loop_.needs_redraw);
  loop_.translate_event(expose(window_.id()).generic());  // already set: stays set
  EXPECT_TRUE(loop_.needs_redraw);
  loop_.needs_redraw = false;
  loop_.translate_event(configure(window_.id(), 600, 420).generic());
  EXPECT_TRUE(loop_.needs_redraw);
  EXPECT_TRUE(loop_.running);
}

TEST(MouseEventFromX11, NumbersOneToNineAreNamedTheRestOther) {
  const std::pair<std::uint8_t, MouseButton> cases[] = {
      {1, MouseButton::named(B::Left)},
      {2, MouseButton::named(B::Middle)},
      {3, MouseButton::named(B::Right)},
      {4, MouseButton::named(B::ScrollUp)},
      {5, MouseButton::named(B::ScrollDown)},
      {6, MouseButton::named(B::ScrollLeft)},
      {7, MouseButton::named(B::ScrollRight)},
      {8, MouseButton::named(B::Back)},
      {9, MouseButton::named(B::Forward)},
      {0, MouseButton::other(0)},
      {10, MouseButton::other(10)},
      {255, MouseButton::other(255)},
  };
  for (const auto& [detail, expected] : cases) {
    RawEvent raw = button(XCB_BUTTON_PRESS, 1, detail, 5, -6, 0x41);
    EXPECT_EQ(mouse_event_from_x11(raw.as<xcb_button_press_event_t>()),
              mouse(5, -6, expected, {.shift = true, .super_key = true}))
        << int(detail);
  }
}

// Events the server delivers, sent by SendEvent or typed with XTEST on the loop's connection.

class DeliveredEvents : public Loop {
 protected:
  DeliveredEvents() { testing::drain_events(loop_.conn()); }

  void send(xcb_window_t destination, const RawEvent& raw) {
    xcb_send_event(loop_.conn().conn(), 0, destination, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(raw.bytes));
  }

  // The next translated event of the window, skipping what translates to nothing.
  std::optional<Event> next_translated() {
    std::optional<Event> result;
    auto event = testing::wait_for_event(loop_.conn(), [&](const xcb_generic_event_t& e) {
      result = loop_.translate_event(e);
      return result.has_value();
    });
    return event ? result : std::nullopt;
  }

  // Every event received so far, translated; nothing for those the toolkit drops.
  std::vector<std::optional<Event>> translate_pending() {
    round_trip(loop_.conn().conn());
    std::vector<std::optional<Event>> out;
    for (;;) {
      auto event = loop_.conn().poll_event();
      if (!event.has_value() || !event->has_value()) return out;
      out.push_back(loop_.translate_event(std::move(**event)));
    }
  }
};

TEST_F(DeliveredEvents, SentKeyExposeAndProtocolMessagesTranslate) {
  const xcb_window_t w = window_.id();
  const Atoms& a = loop_.atoms();
  send(w, key(XCB_KEY_PRESS, w, 10, 0x1));
  send(w, key(XCB_KEY_RELEASE, w, 10, 0x1));
  send(w, expose(w));
  send(w, client_message(w, a.wm_protocols, a.wm_take_focus));
  send(w, client_message(w, a.wm_protocols, a.wm_delete_window));
  loop_.needs_redraw = false;

  const Modifiers shift{.shift = true};
  const std::vector<std::optional<Event>> expected = {
      KeyEvent{Key::chr('!'), 10, shift, true},
      KeyEvent{Key::chr('!'), 10, shift, false},
      ExposeEvent{},
      std::nullopt,
      CloseEvent{},
  };
  EXPECT_EQ(translate_pending(), expected);
  EXPECT_TRUE(loop_.needs_redraw);
}

TEST_F(DeliveredEvents, ServerErrorReportsAndResizesArriveInTheEventStream) {
  xcb_connection_t* c = loop_.conn().conn();
  xcb_destroy_window(c, 0x7FFFFFF);  // no such window: the error comes back as an event
  const std::uint32_t size[] = {300, 200};
  xcb_configure_window(c, window_.id(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  loop_.needs_redraw = false;
  auto translated = translate_pending();
  ASSERT_GE(translated.size(), 2u);
  EXPECT_EQ(translated[0], std::nullopt);  // the BadWindow report
  EXPECT_EQ(translated[1], Event(ResizeEvent{300, 200}));
  EXPECT_TRUE(loop_.needs_redraw);
}

TEST_F(DeliveredEvents, TypedKeysReachTheGrabbingWindow) {
  // A private server: typing changes the shared server's keyboard state.
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  Connection conn = connect_to(server->display());
  Window window = make_window(conn);
  EventLoop loop = make_loop(window);
  ASSERT_TRUE(window.grab_keyboard_with_retry(10, 50).has_value());
  testing::drain_events(loop.conn());

  xcb_connection_t* c = loop.conn().conn();
  const xcb_window_t root = loop.conn().screen().root;
  auto type = [&](std::uint8_t event_type, std::uint8_t keycode) {
    xcb_test_fake_input(c, event_type, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
  };
  auto next = [&]() -> std::optional<Event> {
    std::optional<Event> result;
    auto event = testing::wait_for_event(loop.conn(), [&](const xcb_generic_event_t& e) {
      result = loop.translate_event(e);
      return result.has_value() && std::holds_alternative<KeyEvent>(*result);
    });
    return event ? result : std::nullopt;
  };

  type(XCB_KEY_PRESS, 38);
  EXPECT_EQ(next(), Event(KeyEvent{Key::chr('a'), 38, {}, true}));
  type(XCB_KEY_RELEASE, 38);
  EXPECT_EQ(next(), Event(KeyEvent{Key::chr('a'), 38, {}, false}));

  type(XCB_KEY_PRESS, 50);  // Shift_L
  EXPECT_EQ(next(), Event(KeyEvent{Key::unknown(50), 50, {}, true}));
  type(XCB_KEY_PRESS, 38);
  EXPECT_EQ(next(), Event(KeyEvent{Key::chr('A'), 38, {.shift = true}, true}));
  type(XCB_KEY_RELEASE, 38);
  type(XCB_KEY_RELEASE, 50);
  round_trip(c);
}

}  // namespace
}  // namespace panekit_x11
