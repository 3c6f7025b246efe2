// Start-up timestamps, logged at debug level under one target so the benchmarks can see where the
// time goes (MIRREL_LOG=mirrel_picker::timing=debug). They are shown only to a filter that names
// the target: a bare `debug` or `trace` keeps to the records a user is told about.
#pragma once

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "logging.hpp"

namespace mirrel_picker::timing {

/// The target every timing record is logged under.
inline constexpr std::string_view kTarget = "mirrel_picker::timing";

namespace detail {
inline std::optional<std::chrono::steady_clock::time_point> first_mark;
inline std::chrono::steady_clock::time_point previous_mark;

}  // namespace detail

/// Whether `filter` shows timing records: a directive names this target or one above it
/// (`mirrel_picker`) at debug level or finer; a bare level alone does not.
inline bool enabled_by(const logging::LogFilter& filter) {
  return filter.names(kTarget) && filter.enabled(kTarget, spdlog::level::debug);
}

/// Whether MIRREL_LOG shows timing records, read once.
inline bool enabled() {
  static const bool on = enabled_by(logging::filter_from_env());
  return on;
}

/// Logs that `stage` has ended: milliseconds since the first mark and since the previous one.
inline void mark(std::string_view stage) {
  if (!enabled()) return;  // the default filter hides them: no formatting at start-up
  using std::chrono::duration;
  const auto now = std::chrono::steady_clock::now();
  if (!detail::first_mark) {
    detail::first_mark = now;
    detail::previous_mark = now;
  }
  const auto monotonic = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::string message = fmt::format("{}: {:.3f} ms since start, {:.3f} ms for this step (monotonic {} ns)", stage,
                                          duration<double, std::milli>(now - *detail::first_mark).count(),
                                          duration<double, std::milli>(now - detail::previous_mark).count(), monotonic);
  detail::previous_mark = now;
  base::log::debug(kTarget, "{}", message);
}

/// Logs how long one frame after the first took to draw and to present, in milliseconds, and of
/// the drawing, how long laying it out and measuring took and what share of the frame was drawn
/// again (1 for a whole frame).
inline void frame(std::chrono::steady_clock::duration draw, std::chrono::steady_clock::duration present,
                  std::chrono::steady_clock::duration planned, double share) {
  if (!enabled()) return;
  using std::chrono::duration;
  base::log::debug(kTarget,
                   "frame: drawn in {:.3f} ms, presented in {:.3f} ms; laid out in {:.3f} ms, "
                   "{:.1f}% of the frame drawn again",
                   duration<double, std::milli>(draw).count(), duration<double, std::milli>(present).count(),
                   duration<double, std::milli>(planned).count(), share * 100.0);
}

}  // namespace mirrel_picker::timing
