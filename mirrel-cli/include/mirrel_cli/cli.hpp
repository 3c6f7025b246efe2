// The `mirrel` command line: one request to the daemon per run, its answer printed for a person
// or as the raw reply line.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "mirrel/config/types.hpp"

namespace mirrel::cli {

/// What the command line needs from its surroundings besides its streams.
struct CliEnvironment {
  config::Config config;                      // the socket path and the size limits
  bool stdout_is_terminal = false;            // `paste` ends with a line feed only on a terminal
  std::optional<std::size_t> terminal_width;  // list lines are cut to it; 60-column previews without
};

/// This process's environment: `Config::load_default()`, and whether standard output (file
/// descriptor 1) is a terminal and how wide.
CliEnvironment process_environment();

/// Runs `mirrel ARGS...` (`args` without the program name); for the `daemon` subcommand it calls
/// `run_daemon` and returns its status. Output goes to `out`, failure reports ("Error: ...") to
/// `err`; returns the exit status, 0 or 1. Blocks until the daemon has answered (bounded by the
/// client's timeouts), except `watch`, which runs until the daemon closes the stream.
int run_cli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
            const std::function<int()>& run_daemon);

/// The same with the environment supplied by `environment`, called only when a subcommand
/// needs the daemon.
int run_cli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
            const std::function<int()>& run_daemon, const std::function<CliEnvironment()>& environment);

}  // namespace mirrel::cli
