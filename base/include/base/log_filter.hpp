// Which log records are written: `MIRREL_LOG`'s directives, the same grammar for every program.
#pragma once

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

/// Per-target level directives, comma-separated: a bare level (any case) sets the level of the
/// targets no directive covers, `target=level` covers that module path and those below it (the
/// longest matching target wins), and a bare target stands for `target=trace`.
class LogFilter {
 public:
  /// Parses the directives; nothing when any directive is not understood, or when there is none
  /// (an empty text, or separators only).
  static std::optional<LogFilter> parse(std::string_view text);
  /// The value of `MIRREL_LOG` parsed; nothing when it is unset or cannot be parsed.
  static std::optional<LogFilter> from_environment();
  /// A filter of one bare level.
  static LogFilter at(spdlog::level::level_enum level);

  bool enabled(std::string_view target, spdlog::level::level_enum level) const;
  /// Whether a `target=level` or bare-target directive covers `target`; a bare level names none.
  bool names(std::string_view target) const;
  /// The bare level, when the text gave one.
  std::optional<spdlog::level::level_enum> default_level() const { return default_level_; }
  /// This filter with `level` for the targets no directive covers, unless it has a bare level.
  LogFilter or_default(spdlog::level::level_enum level) const;
  /// The lowest level any target lets through (off when none).
  spdlog::level::level_enum lowest() const;

 private:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };
  std::optional<spdlog::level::level_enum> default_level_;
  std::vector<Directive> directives_;
};

}  // namespace base
