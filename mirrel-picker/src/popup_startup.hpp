// Opening the popup: X connection, placement on the primary monitor, window, focus, keyboard grab.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "failure.hpp"
#include "panekit_x11/monitor.hpp"
#include "ui.hpp"

namespace mirrel_picker {

inline constexpr std::uint32_t kPopupWidth = 600;
inline constexpr std::uint32_t kPopupHeight = 420;
inline constexpr std::uint32_t kGrabAttempts = 10;
inline constexpr std::uint64_t kGrabDelayMs = 50;

/// Top-left corner of the popup on `monitor`: centred horizontally, one third of the free
/// height above it (signed arithmetic, divisions truncating toward zero).
std::pair<std::int32_t, std::int32_t> popup_position(const panekit_x11::Monitor& monitor);

/// Connects to `DISPLAY`, creates the mapped, focused popup on the primary monitor with the
/// keyboard grabbed, and builds its `Popup`. A window made before a failure is destroyed again.
/// With `previous_focus`, it receives the window that had the focus before the popup (nothing
/// when none had it), asked for before the popup is mapped.
std::expected<Popup, AnyError> open_popup(std::optional<xcb_window_t>* previous_focus = nullptr);

}  // namespace mirrel_picker
