// The installed log output, the filter asked before formatting, and the loggers of the targets.
#include "base/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log_format.hpp"

namespace base::log {
namespace {

class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(std::FILE* out, bool styled, bool owned) : out_(out), styled_(styled), owned_(owned) {}
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;
  ~LineSink() override {
    if (owned_) std::fclose(out_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string line =
        format_line(utc_timestamp(), msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()), styled_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  void flush_() override { std::fflush(out_); }

 private:
  std::FILE* out_;
  bool styled_;
  bool owned_;
};

// The lowest level any target lets through: most records not written stop at this one load.
std::atomic<int> lowest_level{spdlog::level::trace};

struct State {
  std::mutex mutex;
  std::optional<LogFilter> filter;  // none: every record reaches the default logger
  // The default logger the loggers below were made from, held so that its address cannot be
  // reused by a later one; when spdlog's default changes, they are made again.
  std::shared_ptr<spdlog::logger> made_from;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
  static State s;
  return s;
}

std::string_view level_colour(Level level) {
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

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto current = spdlog::default_logger();
  if (current != s.made_from) {
    s.loggers.clear();
    s.made_from = current;
  }
  if (auto found = s.loggers.find(target); found != s.loggers.end()) return found->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), current->sinks().begin(), current->sinks().end());
  logger->set_level(spdlog::level::trace);  // the filter has decided already
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace

void install(LogFilter filter, std::FILE* stream, bool styled, bool owned) {
  auto logger = std::make_shared<spdlog::logger>("", std::make_shared<LineSink>(stream, styled, owned));
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
  set_filter(std::move(filter));
}

void set_filter(LogFilter filter) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  lowest_level = filter.lowest();
  s.filter = std::move(filter);
}

bool enabled(std::string_view target, Level level) {
  if (level < lowest_level.load(std::memory_order_relaxed) || level >= spdlog::level::off) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Before an output is installed (tests, tools), spdlog's default logger decides by its level.
  if (!s.filter) return spdlog::default_logger_raw()->should_log(level);
  return s.filter->enabled(target, level);
}

void write(Level level, std::string_view target, std::string_view message) {
  logger_for(target)->log(level, spdlog::string_view_t(message.data(), message.size()));
}

std::string format_line(std::string_view time, Level level, std::string_view target, std::string_view message,
                        bool styled) {
  if (!styled) return format_log_line(time, level, target, message);
  constexpr std::string_view dim = "\x1b[2m", reset = "\x1b[0m";
  return fmt::format("{}{}{} {}{}{} {}{}:{} {}\n", dim, time, reset, level_colour(level), log_level_text(level), reset,
                     dim, target, reset, message);
}

}  // namespace base::log
