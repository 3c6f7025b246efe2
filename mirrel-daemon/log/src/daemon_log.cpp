// The daemon's log output: UTC time, level, target, message; standard error or a file.
#include "mirrel_daemon/log/daemon_log.hpp"

#include "base/log_format.hpp"
#include "base/log_target.hpp"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mirrel::daemon {
namespace {

// The level lives outside spdlog's loggers because records are written through short-lived
// loggers named after their targets.
std::atomic<int> threshold{spdlog::level::info};
bool level_from_env = false;

class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LineSink(std::FILE* out, bool owned) : out_(out), owned_(owned) {}
  ~LineSink() override {
    if (owned_) std::fclose(out_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level < threshold.load()) return;
    const std::string line =
        base::format_log_line(base::utc_timestamp(), msg.level,
                              std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                              std::string_view(msg.payload.data(), msg.payload.size()));
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  void flush_() override { std::fflush(out_); }

 private:
  std::FILE* out_;
  bool owned_;
};

void log_at(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
  if (level < threshold.load()) return;  // nothing is formatted for a record that is not written
  base::log_to_target(level, target, message);
}

}  // namespace

bool is_log_level(std::string_view level) { return base::parse_log_level(level).has_value(); }

std::expected<void, Error> install_logging(std::string_view level, const std::optional<std::filesystem::path>& file) {
  auto parsed = base::parse_log_level(level);
  if (!parsed) return std::unexpected(Error::config(fmt::format("unknown log level \"{}\" in daemon.log_level", level)));
  threshold = *parsed;
  if (const char* env = std::getenv("MIRREL_LOG"); env != nullptr && env[0] != '\0') {
    if (auto from_env = base::parse_log_level(env)) {
      threshold = *from_env;
      level_from_env = true;
    }
  }
  std::FILE* out = stderr;
  bool owned = false;
  if (file) {
    const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected(Error::config(
          fmt::format("cannot open the log file {}: {}", file->string(), std::strerror(errno))));
    }
    out = fdopen(fd, "a");
    if (out == nullptr) {
      ::close(fd);
      return std::unexpected(Error::io(ForeignError::os(errno)));
    }
    owned = true;
  }
  auto logger = std::make_shared<spdlog::logger>("mirrel", std::make_shared<LineSink>(out, owned));
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
  return {};
}

void set_log_level(std::string_view level) {
  if (level_from_env) return;
  if (auto parsed = base::parse_log_level(level)) threshold = *parsed;
}

void log_debug(std::string_view target, std::string_view message) { log_at(spdlog::level::debug, target, message); }
void log_info(std::string_view target, std::string_view message) { log_at(spdlog::level::info, target, message); }
void log_warn(std::string_view target, std::string_view message) { log_at(spdlog::level::warn, target, message); }
void log_error(std::string_view target, std::string_view message) { log_at(spdlog::level::err, target, message); }

}  // namespace mirrel::daemon
