// `mirrel daemon`: the configuration, the log output, the daemon's life and its failure report.
#include <csignal>
#include <cstdio>

#include "daemon_log.hpp"
#include "mirrel/failure_report.hpp"
#include "mirrel_daemon/daemon.hpp"

namespace mirrel::daemon {
namespace {

int report(const Error& error) {
  const std::string text = failure_report(error.message(), error.causes());
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

}  // namespace

int run_daemon(const DaemonSetup& setup) {
  // A client that closes its end while we write must give EPIPE, not end the daemon.
  std::signal(SIGPIPE, SIG_IGN);
  auto config = load_daemon_config(setup.config_path);
  if (!config) return report(config.error());
  if (auto logging = install_logging(config->daemon.log_level, config->daemon.log_file); !logging) {
    return report(logging.error());
  }
  auto daemon = Daemon::create(setup, std::move(*config));
  if (!daemon) return report(daemon.error());
  auto result = (*daemon)->run();
  daemon->reset();  // closes the database and removes the socket before the report
  if (!result) return report(result.error());
  return 0;
}

}  // namespace mirrel::daemon
