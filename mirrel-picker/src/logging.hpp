// The picker's log output: one line per record on standard output, filtered by MIRREL_LOG.
#pragma once

#include <spdlog/common.h>

#include <string>
#include <string_view>

#include "base/log_filter.hpp"

namespace mirrel_picker::logging {

/// MIRREL_LOG's directives, as every program reads them.
using LogFilter = base::LogFilter;

/// The value of MIRREL_LOG, or "warn" when it is unset, empty or cannot be parsed.
LogFilter filter_from_env();

/// One formatted record: time, level in five columns, target, message; ANSI styling when `ansi`.
std::string format_line(std::string_view time, spdlog::level::level_enum level, std::string_view target,
                        std::string_view message, bool ansi);

/// Installs the process-wide log output with the filter from MIRREL_LOG, styled unless NO_COLOR
/// is set to a non-empty value.
void install();

}  // namespace mirrel_picker::logging
