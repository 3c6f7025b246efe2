// The daemon's log records: one line each on standard error or in the log file, under a target.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mirrel/error.hpp"

namespace mirrel::daemon {

/// Sends records at `level` ("trace", "debug", "info", "warn", "error", "off") and above to
/// standard error, or appended to `file` (created 0600). `MIRREL_LOG`, when set to a level,
/// overrides `level`. An unknown level or a file that cannot be opened is a configuration error.
std::expected<void, Error> install_logging(std::string_view level, const std::optional<std::filesystem::path>& file);
/// Changes the level after a reload (ignored when `MIRREL_LOG` set it).
void set_log_level(std::string_view level);
/// True when `level` names a level.
bool is_log_level(std::string_view level);

void log_debug(std::string_view target, std::string_view message);
void log_info(std::string_view target, std::string_view message);
void log_warn(std::string_view target, std::string_view message);
void log_error(std::string_view target, std::string_view message);

}  // namespace mirrel::daemon
