// The daemon's bounds from its configuration.
#include "mirrel_daemon/core/daemon_limits.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace mirrel::daemon {
namespace {

MonitorOptions monitor_options(const config::Config& config) {
  MonitorOptions options;
  options.watch_clipboard = config.behavior.watch_clipboard;
  options.watch_primary = config.behavior.watch_primary;
  options.primary_debounce =
      std::chrono::milliseconds(std::min<std::uint64_t>(config.behavior.primary_debounce_ms, 60'000));
  options.poll_interval =
      std::chrono::milliseconds(std::clamp<std::uint64_t>(config.behavior.poll_interval_ms, 10, 60'000));
  options.max_text_bytes = config.behavior.max_length;
  options.max_image_bytes = config.behavior.max_image_size;
  options.class_before_asking = !config.filters.ignore_classes.empty();
  // Room for the largest copy while another one (a hand-over, a paste, PRIMARY) is read.
  const std::uint64_t largest = std::max<std::uint64_t>(options.max_text_bytes, options.max_image_bytes);
  options.conversion_budget_bytes = std::max<std::uint64_t>(std::min(largest, UINT64_MAX / 4) * 2, 1024 * 1024);
  return options;
}

}  // namespace

std::size_t max_request_bytes(const config::BehaviorConfig& behavior) {
  constexpr std::uint64_t room = 64 * 1024;
  const std::uint64_t image = (behavior.max_image_size + 2) / 3 * 4;
  // A text character may need six bytes as a JSON escape (\u001f).
  const std::uint64_t text = std::min<std::uint64_t>(behavior.max_length, UINT64_MAX / 8) * 6;
  return static_cast<std::size_t>(std::min<std::uint64_t>(std::max(image, text), SIZE_MAX / 4) + room);
}

DaemonLimits daemon_limits(const config::Config& config) {
  DaemonLimits limits;
  limits.max_text_bytes = config.behavior.max_length;
  limits.max_image_bytes = config.behavior.max_image_size;
  limits.monitor = monitor_options(config);
  limits.server.max_request_bytes = max_request_bytes(config.behavior);
  // Twice the longest line: one such line leaves a reserve for the short requests of the rest.
  limits.server.max_buffered_bytes = 2 * limits.server.max_request_bytes;
  return limits;
}

}  // namespace mirrel::daemon
