// The history database's location, by the XDG base directory rules.
#include "mirrel_daemon/history/history_path.hpp"

#include <cstdlib>

namespace mirrel::daemon {

std::optional<std::filesystem::path> history_path(const mirrel::config::HistoryConfig& history) {
  if (history.persist_path) return *history.persist_path;
  const std::filesystem::path relative = std::filesystem::path("mirrel") / "history.sqlite3";
  // The XDG base directory rules ignore a relative value as invalid.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / relative;
  }
  auto home = mirrel::config::home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / relative;
}

}  // namespace mirrel::daemon
