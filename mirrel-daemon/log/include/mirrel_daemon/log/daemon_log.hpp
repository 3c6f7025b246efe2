// The daemon's log output: one line per record on standard error or in the log file. Records are
// written with `base::log::debug(target, format, args...)` and its siblings.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/log.hpp"
#include "mirrel/error.hpp"

namespace mirrel::daemon {

/// Sends records at `level` ("trace", "debug", "info", "warn", "error", "off") and above to
/// standard error, or appended to `file` (created 0600). `MIRREL_LOG`, when it parses as a filter
/// (the picker's grammar: a bare level and `target=level` directives), decides instead; a bare
/// level there overrides `level`, and targets it does not name keep `level`. An unknown level or
/// a file that cannot be opened is a configuration error.
std::expected<void, Error> install_logging(std::string_view level, const std::optional<std::filesystem::path>& file);
/// Changes the level after a reload (a bare level in `MIRREL_LOG` still wins).
void set_log_level(std::string_view level);
/// True when `level` names a level.
bool is_log_level(std::string_view level);

}  // namespace mirrel::daemon
