// Every bound the configuration sets on the daemon, made in one place: start-up and `reload`
// build the same value from the same function and hand its parts out whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirrel/config/types.hpp"
#include "mirrel_daemon/selection/clipboard_monitor.hpp"
#include "mirrel_daemon/socket/server.hpp"

namespace mirrel::daemon {

struct DaemonLimits {
  /// The longest text and the largest image a capture or a `copy` may bring.
  std::uint64_t max_text_bytes = 0;
  std::uint64_t max_image_bytes = 0;
  /// What the monitor watches and the size bounds of its conversions.
  MonitorOptions monitor;
  /// The longest request line and what all clients' unfinished lines may hold together.
  ServerBudgets server;
};

/// The limits of `config`.
DaemonLimits daemon_limits(const config::Config& config);

/// The longest request line the limits allow: the largest image as base64, or the longest text
/// with every byte escaped, plus room for the rest of the request.
std::size_t max_request_bytes(const config::BehaviorConfig& behavior);

}  // namespace mirrel::daemon
