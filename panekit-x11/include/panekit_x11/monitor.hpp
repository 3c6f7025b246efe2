// Monitor rectangles of the X screen found through RandR, and the choice of the primary one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panekit_x11/connection.hpp"
#include "panekit_x11/error.hpp"

namespace panekit_x11 {

/// One monitor in root-window coordinates.
struct Monitor {
  std::string name;  ///< the RandR output name, invalid UTF-8 replaced by U+FFFD
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t width_mm = 0;
  std::uint32_t height_mm = 0;
  bool primary = false;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

/// The geometry of a CRTC as GetCrtcInfo reports it.
struct CrtcGeometry {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

/// What RandR said about one output, in the server's output order.
struct OutputRecord {
  std::uint32_t output = 0;
  std::string name;             ///< raw name bytes
  std::uint8_t connection = 0;  ///< 0 is Connected
  std::uint32_t crtc = 0;       ///< 0 is None
  std::uint32_t width_mm = 0;
  std::uint32_t height_mm = 0;
  std::optional<CrtcGeometry> geometry;  ///< absent when the CRTC was not asked or its reply failed
};

/// Turns output records into monitors: keeps connected outputs with a lit, non-empty CRTC, marks
/// the one equal to `primary_output`, and sorts primary first, then by x, stably. May be empty.
std::vector<Monitor> monitors_from_outputs(const std::vector<OutputRecord>& outputs,
                                           std::optional<std::uint32_t> primary_output);

/// The monitor that stands for the whole screen when RandR reports no lit output.
Monitor fallback_monitor(std::uint16_t screen_width, std::uint16_t screen_height);

/// The first primary monitor of `monitors`, or nothing.
std::optional<Monitor> first_primary(const std::vector<Monitor>& monitors);

/// Decodes `bytes` as UTF-8, replacing each invalid sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

/// Lists the monitors through RandR 1.5 (three round trips plus one per output and per lit
/// CRTC); never empty on success. `RandRNotAvailable` without RandR, `Connection` or `Reply`
/// when the resources cannot be read.
std::expected<std::vector<Monitor>, X11Error> detect_monitors(const Connection& conn);

/// The primary monitor, else the leftmost of a second detection; `NoScreens` when that second
/// detection fails or finds nothing.
std::expected<Monitor, X11Error> primary_monitor(const Connection& conn);

}  // namespace panekit_x11
