// The product's configuration file: its four sections with their defaults, its location, its
// loading with fall-back to the defaults, and the daemon socket path derived from it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/error.hpp"

namespace mirrel::config {

struct HistoryConfig {
  std::uint64_t max_entries = 1000;
  bool persist = true;
  std::optional<std::filesystem::path> persist_path;
  friend bool operator==(const HistoryConfig&, const HistoryConfig&) = default;
};

struct BehaviorConfig {
  bool watch_primary = true;
  bool watch_clipboard = true;
  bool deduplicate = true;
  bool ignore_empty = true;
  std::uint64_t min_length = 1;
  std::uint64_t max_length = 10 * 1024 * 1024;
  std::uint64_t max_image_size = 50 * 1024 * 1024;
  std::uint64_t poll_interval_ms = 250;
  std::uint64_t primary_debounce_ms = 300;
  friend bool operator==(const BehaviorConfig&, const BehaviorConfig&) = default;
};

struct FilterConfig {
  std::vector<std::string> ignore_patterns;
  std::vector<std::string> ignore_classes;
  friend bool operator==(const FilterConfig&, const FilterConfig&) = default;
};

struct DaemonConfig {
  std::optional<std::filesystem::path> socket_path;
  std::string log_level = "info";
  std::optional<std::filesystem::path> log_file;
  friend bool operator==(const DaemonConfig&, const DaemonConfig&) = default;
};

/// The whole configuration; default construction gives the built-in defaults.
struct Config {
  HistoryConfig history;
  BehaviorConfig behavior;
  FilterConfig filters;
  DaemonConfig daemon;

  /// The configuration file, "mirrel/config.toml" in the user's configuration directory;
  /// nothing when no such directory can be determined. Reads the environment.
  static std::optional<std::filesystem::path> default_path();

  /// The file at `default_path`, or the defaults. Never fails: a file that cannot be read or
  /// parsed is logged once at WARN (target `mirrel::config::types`) and discarded whole.
  static Config load_default();

  /// Reads and parses the file at `path`: `Io` when it cannot be read or is not UTF-8,
  /// `TomlParse` when it is not valid TOML or breaks the schema.
  static std::expected<Config, Error> load_file(const std::filesystem::path& path);

  /// Parses configuration text against the schema; `TomlParse` on any problem.
  static std::expected<Config, Error> parse(std::string_view text);

  /// The daemon's socket: `daemon.socket_path` when set, else "mirrel.sock" in
  /// `XDG_RUNTIME_DIR`, else in "/tmp". Reads the environment on every call.
  std::filesystem::path socket_path() const;

  friend bool operator==(const Config&, const Config&) = default;
};

/// The file's text and the configuration parsed from it.
struct LoadedConfig {
  Config config;
  std::string text;
};

/// What `Config::load_default` reads, with the text it parsed; nothing when the defaults apply
/// (no file, or one that was logged and discarded as `load_default` does).
std::optional<LoadedConfig> load_default_file();

/// The whole file at `path` as UTF-8 text: `Io` when it cannot be read or is not UTF-8.
std::expected<std::string, Error> read_config_text(const std::filesystem::path& path);

/// The user's home folder: `HOME` when set and not empty, else the password database's entry;
/// nothing when neither gives one. Reads the environment on every call.
std::optional<std::filesystem::path> home_dir();

/// The path as a double-quoted string with escapes, as the configuration warning shows it:
/// \" \' \\ \n \r \t \0, \u{..} for other non-printable and combining characters, \xNN for
/// bytes that are not UTF-8.
std::string quote_path(const std::filesystem::path& path);

}  // namespace mirrel::config
