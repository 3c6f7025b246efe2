// The daemon's log output: UTC time, level, target, message; standard error or a file.
#include "mirrel_daemon/log/daemon_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/debug_quote.hpp"
#include "base/log_format.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon::log";

// MIRREL_LOG as read at start; the configured level fills in what it leaves open.
std::optional<base::LogFilter> from_env;

base::LogFilter filter_for(spdlog::level::level_enum level) {
  return from_env ? from_env->or_default(level) : base::LogFilter::at(level);
}

}  // namespace

bool is_log_level(std::string_view level) { return base::parse_log_level(level).has_value(); }

std::expected<void, Error> install_logging(std::string_view level, const std::optional<std::filesystem::path>& file) {
  auto parsed = base::parse_log_level(level);
  if (!parsed)
    return std::unexpected(Error::config(fmt::format("unknown log level \"{}\" in daemon.log_level", level)));
  const char* env = std::getenv("MIRREL_LOG");
  from_env = base::LogFilter::from_environment();
  std::FILE* out = stderr;
  bool owned = false;
  if (file) {
    const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected(
          Error::config(fmt::format("cannot open the log file {}: {}", file->string(), std::strerror(errno))));
    }
    out = fdopen(fd, "a");
    if (out == nullptr) {
      ::close(fd);
      return std::unexpected(Error::io(ForeignError::os(errno)));
    }
    owned = true;
  }
  base::log::install(filter_for(*parsed), out, false, owned);
  if (env != nullptr && env[0] != '\0' && !from_env) {
    base::log::warn(log_target, "MIRREL_LOG={} is not a log filter; using daemon.log_level", base::debug_quoted(env));
  }
  return {};
}

void set_log_level(std::string_view level) {
  if (auto parsed = base::parse_log_level(level)) base::log::set_filter(filter_for(*parsed));
}

}  // namespace mirrel::daemon
