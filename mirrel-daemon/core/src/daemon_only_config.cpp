// The daemon's own keys, read from the configuration file beside the shared schema.
#include "mirrel_daemon/core/daemon_only_config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <system_error>

namespace mirrel::daemon {

std::expected<std::uint64_t, Error> read_max_age_days(const std::optional<std::filesystem::path>& path) {
  std::error_code ec;
  if (!path || !std::filesystem::exists(*path, ec)) return 0;
  toml::table root;
  try {
    root = toml::parse_file(path->native());
  } catch (const toml::parse_error& e) {
    // The one place where the TOML reader's exception becomes an error value (the shared reader
    // has reported a malformed file already; this is a file changed in between).
    return std::unexpected(Error::config(fmt::format("{}", e.description())));
  }
  const toml::node* node = root.at_path("history.max_age_days").node();
  if (node == nullptr) return 0;
  const auto* days = node->as_integer();
  if (days == nullptr || days->get() < 0) {
    const auto& where = node->source().begin;
    return std::unexpected(Error::config(fmt::format(
        "history.max_age_days (line {}, column {}) must be a whole number of days, 0 to keep entries forever",
        where.line, where.column)));
  }
  return static_cast<std::uint64_t>(days->get());
}

}  // namespace mirrel::daemon
