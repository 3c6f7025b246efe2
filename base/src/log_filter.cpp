// Parsing and applying MIRREL_LOG's directives.
#include "base/log_filter.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/log_format.hpp"

namespace base {
namespace {

// MIRREL_LOG is read without regard to case.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return parse_log_level(lower);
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

std::optional<LogFilter> LogFilter::from_environment() {
  const char* value = std::getenv("MIRREL_LOG");
  if (value == nullptr) return std::nullopt;
  return parse(value);
}

LogFilter LogFilter::at(spdlog::level::level_enum level) {
  LogFilter filter;
  filter.default_level_ = level;
  return filter;
}

bool LogFilter::enabled(std::string_view target, spdlog::level::level_enum level) const {
  spdlog::level::level_enum threshold = default_level_.value_or(spdlog::level::off);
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

LogFilter LogFilter::or_default(spdlog::level::level_enum level) const {
  LogFilter filter = *this;
  if (!filter.default_level_) filter.default_level_ = level;
  return filter;
}

spdlog::level::level_enum LogFilter::lowest() const {
  spdlog::level::level_enum low = default_level_.value_or(spdlog::level::off);
  for (const auto& d : directives_) low = std::min(low, d.level);
  return low;
}

}  // namespace base
