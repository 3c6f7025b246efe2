// Log filter parsing, line formatting and the standard-output sink.
#include "logging.hpp"

#include "base/log_format.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mirrel_picker::logging {
namespace {

// MIRREL_LOG is read without regard to case.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return base::parse_log_level(lower);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    case spdlog::level::err:
    case spdlog::level::critical:
    case spdlog::level::off:
    case spdlog::level::n_levels: break;
  }
  return "\x1b[31m";
}

class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  StdoutSink(LogFilter filter, bool ansi) : filter_(std::move(filter)), ansi_(ansi) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!filter_.enabled(target, msg.level)) return;
    const std::string line = format_line(base::utc_timestamp(), msg.level, target,
                                         std::string_view(msg.payload.data(), msg.payload.size()), ansi_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  void flush_() override { std::fflush(stdout); }

 private:
  LogFilter filter_;
  bool ansi_;
};

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string_view part = trim(text.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      any = true;
      if (auto level = parse_level(part)) {
        filter.default_level_ = *level;
      } else if (valid_target(part)) {
        filter.directives_.push_back({std::string(part), spdlog::level::trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim(part.substr(0, eq));
    const auto level = parse_level(trim(part.substr(eq + 1)));
    if (!valid_target(target) || !level) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
    any = true;
  }
  // No directive at all (MIRREL_LOG set but empty) reads as unset: a filter that shows nothing
  // would also hide the configuration warning.
  if (!any) return std::nullopt;
  return filter;
}

LogFilter LogFilter::from_env() {
  if (const char* value = std::getenv("MIRREL_LOG")) {
    if (auto parsed = parse(value)) return *parsed;
  }
  return *parse("warn");
}

bool LogFilter::enabled(std::string_view target, spdlog::level::level_enum level) const {
  spdlog::level::level_enum threshold = default_level_;
  std::size_t best = 0;
  for (const auto& d : directives_) {
    if (covers(d.target, target) && d.target.size() >= best) {
      best = d.target.size();
      threshold = d.level;
    }
  }
  return threshold != spdlog::level::off && level >= threshold;
}

bool LogFilter::names(std::string_view target) const {
  return std::any_of(directives_.begin(), directives_.end(),
                     [&](const Directive& d) { return covers(d.target, target); });
}

std::string format_line(std::string_view time, spdlog::level::level_enum level, std::string_view target,
                        std::string_view message, bool ansi) {
  if (!ansi) return base::format_log_line(time, level, target, message);
  constexpr std::string_view dim = "\x1b[2m", reset = "\x1b[0m";
  return fmt::format("{}{}{} {}{}{} {}{}:{} {}\n", dim, time, reset, level_colour(level), base::log_level_text(level), reset,
                     dim, target, reset, message);
}

void install() {
  const char* no_color = std::getenv("NO_COLOR");
  const bool ansi = no_color == nullptr || no_color[0] == '\0';
  auto sink = std::make_shared<StdoutSink>(LogFilter::from_env(), ansi);
  auto logger = std::make_shared<spdlog::logger>("", std::move(sink));
  logger->set_level(spdlog::level::trace);  // the sink filters per target
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace mirrel_picker::logging
