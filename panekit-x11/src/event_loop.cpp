// Translating X events for one window into toolkit events, and the loop state around it.
#include "panekit_x11/event_loop.hpp"

#include <cmath>

namespace panekit_x11 {
namespace {

constexpr MouseButton::Kind numbered_buttons[] = {
    MouseButton::Kind::Left,        MouseButton::Kind::Middle,     MouseButton::Kind::Right,
    MouseButton::Kind::ScrollUp,    MouseButton::Kind::ScrollDown, MouseButton::Kind::ScrollLeft,
    MouseButton::Kind::ScrollRight, MouseButton::Kind::Back,       MouseButton::Kind::Forward,
};

MouseButton button_from_detail(std::uint8_t detail) {
  if (detail >= 1 && detail <= 9) return MouseButton::named(numbered_buttons[detail - 1]);
  return MouseButton::other(detail);
}

KeyEvent key_event(const xcb_key_press_event_t& e, bool pressed) {
  const Modifiers mods = Modifiers::from_state(e.state);
  return {key_from_keycode(e.detail, mods), e.detail, mods, pressed};
}

}  // namespace

MouseEvent mouse_event_from_x11(const xcb_button_press_event_t& event) {
  return {event.event_x, event.event_y, button_from_detail(event.detail), Modifiers::from_state(event.state)};
}

std::optional<Event> translate_event(const xcb_generic_event_t& event, xcb_window_t window, const Atoms& atoms) {
  // The top bit marks events delivered by SendEvent (the window manager's ClientMessages among
  // them); the type is the rest. Type 0 is an X error report, which is dropped.
  switch (event.response_type & 0x7F) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      const auto& e = reinterpret_cast<const xcb_key_press_event_t&>(event);
      if (e.event != window) return std::nullopt;
      return key_event(e, (event.response_type & 0x7F) == XCB_KEY_PRESS);
    }
    case XCB_BUTTON_PRESS: {
      const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
      if (e.event != window) return std::nullopt;
      const Modifiers mods = Modifiers::from_state(e.state);
      switch (e.detail) {
        case 4: return ScrollEvent{e.event_x, e.event_y, 0, -1, mods};
        case 5: return ScrollEvent{e.event_x, e.event_y, 0, 1, mods};
        case 6: return ScrollEvent{e.event_x, e.event_y, -1, 0, mods};
        case 7: return ScrollEvent{e.event_x, e.event_y, 1, 0, mods};
        default: return MousePressEvent{mouse_event_from_x11(e)};
      }
    }
    case XCB_BUTTON_RELEASE: {
      const auto& e = reinterpret_cast<const xcb_button_release_event_t&>(event);
      if (e.event != window) return std::nullopt;
      // A wheel click has already produced its Scroll on the press.
      if (e.detail >= 4 && e.detail <= 7) return std::nullopt;
      return MouseReleaseEvent{{e.event_x, e.event_y, button_from_detail(e.detail), Modifiers::from_state(e.state)}};
    }
    case XCB_MOTION_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
      if (e.event != window) return std::nullopt;
      return MouseMoveEvent{{e.event_x, e.event_y, std::nullopt, Modifiers::from_state(e.state)}};
    }
    case XCB_ENTER_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
      if (e.event != window) return std::nullopt;
      return MouseEnterEvent{e.event_x, e.event_y};
    }
    case XCB_LEAVE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_leave_notify_event_t&>(event);
      if (e.event != window) return std::nullopt;
      return MouseLeaveEvent{};
    }
    case XCB_FOCUS_IN: {
      const auto& e = reinterpret_cast<const xcb_focus_in_event_t&>(event);
      if (e.event != window) return std::nullopt;
      return FocusInEvent{};
    }
    case XCB_FOCUS_OUT: {
      const auto& e = reinterpret_cast<const xcb_focus_out_event_t&>(event);
      if (e.event != window) return std::nullopt;
      return FocusOutEvent{};
    }
    case XCB_EXPOSE: {
      const auto& e = reinterpret_cast<const xcb_expose_event_t&>(event);
      if (e.window != window) return std::nullopt;
      return ExposeEvent{};
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (e.window != window) return std::nullopt;
      return ResizeEvent{e.width, e.height};
    }
    case XCB_CLIENT_MESSAGE: {
      const auto& e = reinterpret_cast<const xcb_client_message_event_t&>(event);
      if (e.window != window) return std::nullopt;
      if (e.type == atoms.wm_protocols && e.data.data32[0] == atoms.wm_delete_window) return CloseEvent{};
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::expected<EventLoop, X11Error> EventLoop::create(const Window& window, std::uint32_t fps, bool continuous) {
  Connection conn = window.conn();
  auto atoms = Atoms::create(conn);
  if (!atoms) return std::unexpected(atoms.error());
  EventLoop loop(std::move(conn), *atoms, window.id());
  // A period of 1/0 s cannot be stored; the slowest meaningful rate stands in for it.
  loop.fps_ = fps == 0 ? 1 : fps;
  loop.continuous = continuous;
  loop.frame_duration = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / loop.fps_)));
  return loop;
}

std::optional<Event> EventLoop::translate_event(EventPtr event) {
  if (!event) return std::nullopt;
  return translate_event(*event);
}

std::optional<Event> EventLoop::translate_event(const xcb_generic_event_t& event) {
  std::optional<Event> translated = panekit_x11::translate_event(event, window_, atoms_);
  if (translated) {
    const bool redraw =
        std::holds_alternative<ExposeEvent>(*translated) || std::holds_alternative<ResizeEvent>(*translated);
    needs_redraw = needs_redraw || redraw;
  }
  return translated;
}

}  // namespace panekit_x11
