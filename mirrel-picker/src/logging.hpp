// The log output: one line per record on standard output, filtered per target.
#pragma once

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirrel_picker::logging {

/// Per-target level directives: a bare level sets the default, `target=level` covers that
/// module path and those below it (the longest matching target wins).
class LogFilter {
 public:
  /// Parses comma-separated directives; nothing when any directive is not understood, or when
  /// there is none (an empty text, or separators only).
  static std::optional<LogFilter> parse(std::string_view text);
  /// The value of MIRREL_LOG, or "warn" when it is unset, empty or cannot be parsed.
  static LogFilter from_env();

  bool enabled(std::string_view target, spdlog::level::level_enum level) const;
  /// Whether a `target=level` or bare-target directive covers `target`; a bare level names none.
  bool names(std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };
  spdlog::level::level_enum default_level_ = spdlog::level::off;
  std::vector<Directive> directives_;
};

/// One formatted record: time, level in five columns, target, message; ANSI styling when `ansi`.
std::string format_line(std::string_view time, spdlog::level::level_enum level, std::string_view target,
                        std::string_view message, bool ansi);

/// Installs the process-wide log output with the filter from MIRREL_LOG, styled unless NO_COLOR
/// is set to a non-empty value.
void install();

}  // namespace mirrel_picker::logging
