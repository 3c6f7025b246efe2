// Emits one log record under a named target through the process's default logger's sinks.
#pragma once

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

namespace base {

/// Logs `message` at `level` with `target` as the record's target (the logger name); the
/// installed sink decides by target and level whether it is written.
inline void log_to_target(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
  // A logger of our own for the name only: it lets everything through to the default sinks.
  const auto installed = spdlog::default_logger();
  spdlog::logger logger(std::string(target), installed->sinks().begin(), installed->sinks().end());
  logger.set_level(spdlog::level::trace);
  logger.log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace base
