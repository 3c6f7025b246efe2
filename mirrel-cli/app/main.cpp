// Entry point of `mirrel`: the daemon (`mirrel daemon`) and the command line that talks to it.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "mirrel/failure_report.hpp"
#include "mirrel_cli/cli.hpp"
#include "mirrel_daemon/core/daemon.hpp"

int main(int argc, char** argv) {
  try {
    // Standard output carries only what a command prints: records (a configuration file that
    // cannot be read, say) go to standard error, as the daemon's do.
    base::log::install(base::LogFilter::from_environment().value_or(base::LogFilter::at(spdlog::level::warn)), stderr,
                       false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return mirrel::cli::run_cli(args, std::cin, std::cout, std::cerr, [] { return mirrel::daemon::run_daemon(); });
  } catch (const std::bad_alloc&) {
    std::cerr << mirrel::failure_report("out of memory", {});
  } catch (const std::exception& e) {
    std::cerr << mirrel::failure_report(e.what(), {});
  }
  return 1;
}
