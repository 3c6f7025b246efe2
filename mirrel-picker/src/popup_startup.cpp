// The popup's start-up sequence.
#include "popup_startup.hpp"

#include "panekit_x11/connection.hpp"
#include "panekit_x11/window.hpp"
#include "paste.hpp"
#include "timing.hpp"

namespace mirrel_picker {

std::pair<std::int32_t, std::int32_t> popup_position(const panekit_x11::Monitor& monitor) {
  const auto width = static_cast<std::int32_t>(monitor.width);
  const auto height = static_cast<std::int32_t>(monitor.height);
  const std::int32_t x = (width - static_cast<std::int32_t>(kPopupWidth)) / 2 + monitor.x;
  const std::int32_t y = (height - static_cast<std::int32_t>(kPopupHeight)) / 3 + monitor.y;
  return {x, y};
}

std::expected<Popup, AnyError> open_popup(std::optional<xcb_window_t>* previous_focus) {
  auto conn = panekit_x11::Connection::connect(std::nullopt);
  if (!conn) return std::unexpected(AnyError(conn.error()));
  timing::mark("X connection");
  // Asked now, answered while the monitor is read: mapping the popup takes the focus away.
  std::optional<FocusBefore> focus_before;
  if (previous_focus != nullptr) focus_before = FocusBefore::ask(*conn);

  auto monitor = panekit_x11::primary_monitor(*conn);
  if (!monitor) return std::unexpected(AnyError(monitor.error()));
  timing::mark("RandR primary monitor");

  panekit_x11::WindowConfig config;
  config.title = "mirrel";
  config.class_name = "mirrel-picker";
  config.width = kPopupWidth;
  config.height = kPopupHeight;
  config.position = popup_position(*monitor);
  config.argb = true;

  // The window keeps its own copy; ours is released when this function returns.
  auto window = panekit_x11::Window::create(*conn, std::move(config));
  if (!window) return std::unexpected(AnyError(window.error()));
  timing::mark("window created (atoms, visual, map)");
  if (focus_before) *previous_focus = focus_before->read(*conn);
  if (auto focused = window->focus(); !focused) return std::unexpected(AnyError(focused.error()));
  if (auto grabbed = window->grab_keyboard_with_retry(kGrabAttempts, kGrabDelayMs); !grabbed) {
    return std::unexpected(AnyError(grabbed.error()));
  }
  timing::mark("focus and keyboard grab");
  auto popup = Popup::create(std::move(*window));
  timing::mark("popup (renderer, graphics context)");
  return popup;
}

}  // namespace mirrel_picker
