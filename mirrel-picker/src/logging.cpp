// The picker's log output on standard output, through the shared log facility.
#include "logging.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"

namespace mirrel_picker::logging {

LogFilter filter_from_env() { return LogFilter::from_environment().value_or(LogFilter::at(spdlog::level::warn)); }

std::string format_line(std::string_view time, spdlog::level::level_enum level, std::string_view target,
                        std::string_view message, bool ansi) {
  return base::log::format_line(time, level, target, message, ansi);
}

void install() {
  const char* no_color = std::getenv("NO_COLOR");
  const bool ansi = no_color == nullptr || no_color[0] == '\0';
  base::log::install(filter_from_env(), stdout, ansi);
}

}  // namespace mirrel_picker::logging
