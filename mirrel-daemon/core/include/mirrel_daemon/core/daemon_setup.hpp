// What the daemon is started with: where its configuration and its display are, and how it searches.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "mirrel/config/types.hpp"
#include "mirrel/error.hpp"
#include "mirrel_daemon/history/search_reader.hpp"

namespace mirrel::daemon {

/// Where the daemon finds what it needs; the defaults are the user's own.
struct DaemonSetup {
  /// The configuration file read at start and at each reload; nothing means none (defaults).
  std::optional<std::filesystem::path> config_path = config::Config::default_path();
  /// The X display; nothing means `DISPLAY`.
  std::optional<std::string> display;
  /// How searches run beside the loop (the program keeps the defaults; a test may hold them).
  SearchReader::Options search_options;
};

/// The configuration file at `path`, the defaults when there is none; unlike the picker, the
/// daemon refuses a file it cannot read or parse, since its filters keep secrets out of the history.
std::expected<config::Config, Error> load_daemon_config(const std::optional<std::filesystem::path>& path);

}  // namespace mirrel::daemon
