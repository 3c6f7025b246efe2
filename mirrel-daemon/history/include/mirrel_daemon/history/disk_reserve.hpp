// Room kept on the history's disk so that removing entries works when the disk is full.
#pragma once

#include <filesystem>

namespace mirrel::daemon {

/// Bytes the reserve holds: the WAL frames of a removal that overwrites a small entry's content.
inline constexpr long kReserveBytes = 1 << 20;

/// Makes sure "<database>-reserve" holds `kReserveBytes` of allocated disk (0600, only a file of
/// ours, never through a link). Best effort: on a full disk it stays smaller, and is tried again
/// at the next call.
void keep_reserve(const std::filesystem::path& database);

/// Gives the reserve's space back to the file system; false when there was none.
bool release_reserve(const std::filesystem::path& database);

}  // namespace mirrel::daemon
