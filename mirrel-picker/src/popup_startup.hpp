// Opening the popup: X connection, placement on the primary monitor, window, focus, keyboard grab.
#pragma once

#include <cstdint>
#include <expected>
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
std::expected<Popup, AnyError> open_popup();

}  // namespace mirrel_picker
