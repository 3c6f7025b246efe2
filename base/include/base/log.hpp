// Log records under named targets, one call style for every library and program:
// `base::log::info(target, "kept {} entries", n)`. The installed filter is asked first, so a record
// that is not written costs no formatting; each target has one logger, made on its first record.
#pragma once

#include <fmt/format.h>
#include <spdlog/common.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "base/log_filter.hpp"

namespace base::log {

using Level = spdlog::level::level_enum;

/// Makes `stream` the process's log output: one line per record (`format_line`), written when
/// `filter` lets it through. `owned` streams are closed when another output replaces this one.
/// Until an output is installed, spdlog's default logger decides by its level (tests capture
/// records there).
void install(LogFilter filter, std::FILE* stream, bool styled, bool owned = false);

/// Replaces the installed filter, e.g. after the configuration's level changed.
void set_filter(LogFilter filter);

/// Whether a record of `level` under `target` would be written.
bool enabled(std::string_view target, Level level);

/// Writes an already formatted record through the target's logger, without asking the filter.
void write(Level level, std::string_view target, std::string_view message);

/// One record: formatted and written only when the filter lets `level` through for `target`.
template <class... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(target, level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(spdlog::level::trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(spdlog::level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(spdlog::level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(spdlog::level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  at(spdlog::level::err, target, format, std::forward<Args>(args)...);
}

/// One record as a line: time, level in five columns, target, message; with ANSI styling when
/// `styled` (time and target dim, the level coloured).
std::string format_line(std::string_view time, Level level, std::string_view target, std::string_view message,
                        bool styled);

}  // namespace base::log
