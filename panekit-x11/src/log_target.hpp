// Emits one log record under a named target through the process's default logger's sinks.
#pragma once

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

namespace panekit_x11::detail {

// The target travels as the logger name; the installed sink decides by target and level whether
// the record is written, so this logger itself lets everything through.
inline void log_to_target(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
  auto base = spdlog::default_logger();
  spdlog::logger logger(std::string(target), base->sinks().begin(), base->sinks().end());
  logger.set_level(spdlog::level::trace);
  logger.log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace panekit_x11::detail
