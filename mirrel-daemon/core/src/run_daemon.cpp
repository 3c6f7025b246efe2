// `mirrel daemon`: the configuration, the log output, the daemon's life and its failure report.
#include <malloc.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>

#include "mirrel/config/types.hpp"
#include "mirrel/failure_report.hpp"
#include "mirrel_daemon/core/daemon.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"

namespace mirrel::daemon {
namespace {

int report(const Error& error) {
  const std::string text = failure_report(error.message(), error.causes());
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

// A configuration the daemon refuses: the report, then which file to mend.
int report_config(const Error& error, const std::optional<std::filesystem::path>& path) {
  std::string text = failure_report(error.message(), error.causes());
  if (path) {
    text += fmt::format("\nThe configuration file is {}: mend it, or move it aside to start with the defaults.\n",
                        config::quote_path(*path));
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

}  // namespace

int run_daemon(const DaemonSetup& setup) {
  // A client that closes its end while we write must give EPIPE, not end the daemon.
  std::signal(SIGPIPE, SIG_IGN);
  // Large contents (megabytes of text, images) come and go. glibc raises its mmap threshold to
  // the size of each large block freed, after which the next ones come from the heap and stay
  // resident long after they are freed: a daemon that once held a 20 MB image would keep ~50 MB.
  // A fixed threshold keeps every block of 1 MiB or more in its own mapping, returned when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  auto config = load_daemon_config(setup.config_path);
  if (!config) return report_config(config.error(), setup.config_path);
  if (auto logging = install_logging(config->daemon.log_level, config->daemon.log_file); !logging) {
    return report_config(logging.error(), setup.config_path);
  }
  auto daemon = Daemon::create(setup, std::move(*config));
  if (!daemon) {
    // An ignore pattern that does not compile, or a history.max_age_days that is not a number.
    const bool from_file = daemon.error().kind() == ErrorKind::Regex || daemon.error().kind() == ErrorKind::Config;
    return from_file ? report_config(daemon.error(), setup.config_path) : report(daemon.error());
  }
  auto result = (*daemon)->run();
  daemon->reset();  // closes the database and removes the socket before the report
  if (!result) return report(result.error());
  return 0;
}

}  // namespace mirrel::daemon
