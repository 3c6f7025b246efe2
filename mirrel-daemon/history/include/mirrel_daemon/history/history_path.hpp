// Where the history database lives when it is kept on disk.
#pragma once

#include <filesystem>
#include <optional>

#include "mirrel/config/types.hpp"

namespace mirrel::daemon {

/// `history.persist_path` when set; else "mirrel/history.sqlite3" in `XDG_DATA_HOME` when that is
/// an absolute path, else in "~/.local/share". Nothing when no home folder can be found (neither
/// `HOME` nor the password database gives one). Reads the environment on every call.
std::optional<std::filesystem::path> history_path(const mirrel::config::HistoryConfig& history);

}  // namespace mirrel::daemon
