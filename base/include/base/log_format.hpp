// The parts of a log line both programs write: level names, the level column, the UTC time.
#pragma once

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>

namespace base {

/// The level a lower-case name stands for: trace, debug, info, warn (or warning), error, off.
std::optional<spdlog::level::level_enum> parse_log_level(std::string_view name);

/// The level in five columns, right-aligned: "TRACE", "DEBUG", " INFO", " WARN", "ERROR"
/// (critical, and anything past it, reads as "ERROR").
std::string_view log_level_text(spdlog::level::level_enum level);

/// The current UTC time with microseconds and "Z", or "<unknown time>" when the clock fails.
std::string utc_timestamp();

/// One unstyled record: "<time> <level in five columns> <target>: <message>\n".
std::string format_log_line(std::string_view time, spdlog::level::level_enum level, std::string_view target,
                            std::string_view message);

}  // namespace base
