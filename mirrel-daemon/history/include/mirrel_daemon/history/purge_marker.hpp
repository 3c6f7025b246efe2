// The file that says a purge of removed entries is still to be done, should the daemon be killed
// between a removal and its purge.
#pragma once

#include <filesystem>

namespace mirrel::daemon {

/// Makes "<database>-purge" (empty, 0600, only a file of ours, never through a link). Best effort:
/// without it a purge not done before a kill waits for the next removal.
void mark_purge_pending(const std::filesystem::path& database);

/// Whether "<database>-purge" is there.
bool purge_is_pending(const std::filesystem::path& database);

/// Removes "<database>-purge".
void clear_purge_mark(const std::filesystem::path& database);

}  // namespace mirrel::daemon
