// Translation of X events for one window into toolkit events, and the loop state an application reads.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "panekit_x11/atoms.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/error.hpp"
#include "panekit_x11/keyboard.hpp"
#include "panekit_x11/window.hpp"

namespace panekit_x11 {

/// A pointer button; `Other` carries the raw X button number.
struct MouseButton {
  enum class Kind : std::uint8_t {
    Left,
    Middle,
    Right,
    ScrollUp,
    ScrollDown,
    ScrollLeft,
    ScrollRight,
    Back,
    Forward,
    Other,
  };

  Kind kind = Kind::Other;
  std::uint8_t number = 0;  ///< `Other` only

  /// A button without a payload.
  static constexpr MouseButton named(Kind k) { return {k, 0}; }
  /// A button outside the named nine.
  static constexpr MouseButton other(std::uint8_t b) { return {Kind::Other, b}; }

  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

/// A key press or release with the key it names.
struct KeyEvent {
  Key key;
  std::uint8_t keycode = 0;
  Modifiers modifiers;
  bool pressed = false;  ///< true for a press, false for a release

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

/// A pointer event in window coordinates.
struct MouseEvent {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<MouseButton> button;
  Modifiers modifiers;

  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

/// A pointer button went down (wheel buttons give `ScrollEvent` instead).
struct MousePressEvent : MouseEvent {};
/// A pointer button went up.
struct MouseReleaseEvent : MouseEvent {};
/// Pointer motion; `button` is always absent.
struct MouseMoveEvent : MouseEvent {};

/// The pointer entered the window at x, y.
struct MouseEnterEvent {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const MouseEnterEvent&, const MouseEnterEvent&) = default;
};

/// The pointer left the window.
struct MouseLeaveEvent {
  friend bool operator==(const MouseLeaveEvent&, const MouseLeaveEvent&) = default;
};

/// One wheel click; each delta is -1, 0 or +1.
struct ScrollEvent {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t delta_x = 0;
  std::int32_t delta_y = 0;
  Modifiers modifiers;
  friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

/// Part of the window must be drawn again.
struct ExposeEvent {
  friend bool operator==(const ExposeEvent&, const ExposeEvent&) = default;
};

/// The window's size (or only its position) changed.
struct ResizeEvent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

/// The window got the input focus.
struct FocusInEvent {
  friend bool operator==(const FocusInEvent&, const FocusInEvent&) = default;
};

/// The window lost the input focus.
struct FocusOutEvent {
  friend bool operator==(const FocusOutEvent&, const FocusOutEvent&) = default;
};

/// The window manager asked the window to close (WM_DELETE_WINDOW).
struct CloseEvent {
  friend bool operator==(const CloseEvent&, const CloseEvent&) = default;
};

/// A toolkit input event.
using Event =
    std::variant<KeyEvent, MousePressEvent, MouseReleaseEvent, MouseMoveEvent, MouseEnterEvent, MouseLeaveEvent,
                 ScrollEvent, ExposeEvent, ResizeEvent, FocusInEvent, FocusOutEvent, CloseEvent>;

/// The `MouseEvent` of a ButtonPress: button b from 1 to 9 names Left ... Forward, others `Other`.
MouseEvent mouse_event_from_x11(const xcb_button_press_event_t& event);

/// Translates one X event for `window` into a toolkit event, reading only the event and the
/// `wm_protocols` and `wm_delete_window` atoms; absent for other windows, X error reports and the
/// event types the toolkit drops.
std::optional<Event> translate_event(const xcb_generic_event_t& event, xcb_window_t window, const Atoms& atoms);

/// The event translation for one window plus the flags an application's frame loop reads.
class EventLoop {
 public:
  /// Copies the window's connection and interns its own atom table (one round trip); fails
  /// only when interning fails. An `fps` of 0 is taken as 1.
  static std::expected<EventLoop, X11Error> create(const Window& window, std::uint32_t fps, bool continuous);

  /// Translates one X event for the window as the free `translate_event` does; an Expose or a
  /// ConfigureNotify of the window also sets `needs_redraw`.
  std::optional<Event> translate_event(EventPtr event);
  /// The same for an event the caller keeps.
  std::optional<Event> translate_event(const xcb_generic_event_t& event);

  /// The connection copy to poll events on.
  const Connection& conn() const { return conn_; }
  /// The loop's own atom table.
  const Atoms& atoms() const { return atoms_; }
  /// The window whose events are translated.
  xcb_window_t window() const { return window_; }
  /// Frames per second as used for `frame_duration`.
  std::uint32_t fps() const { return fps_; }

  /// Cleared by the application to end its loop; starts true.
  bool running = true;
  /// Set by Expose and ConfigureNotify, cleared by the application after drawing; starts true.
  bool needs_redraw = true;
  /// Tells the application to redraw after every handled event; not read here.
  bool continuous = false;
  /// Target frame period, 1 / fps rounded to the nearest nanosecond.
  std::chrono::nanoseconds frame_duration{0};

 private:
  EventLoop(Connection conn, Atoms atoms, xcb_window_t window)
      : conn_(std::move(conn)), atoms_(atoms), window_(window) {}

  Connection conn_;
  Atoms atoms_;
  xcb_window_t window_ = XCB_NONE;
  std::uint32_t fps_ = 0;
};

}  // namespace panekit_x11
