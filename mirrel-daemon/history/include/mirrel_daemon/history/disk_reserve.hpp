// Room kept on the history's disk so that removing entries works when the disk is full.
#pragma once

#include <cstdint>
#include <filesystem>

namespace mirrel::daemon {

/// Bytes the reserve holds: the WAL frames of a removal that overwrites a small entry's content.
inline constexpr long kReserveBytes = 1 << 20;

/// Makes sure "<database>-reserve" holds `kReserveBytes` of allocated disk (0600, only a file of
/// ours, never through a link). Best effort: on a full disk it stays smaller, and is tried again
/// at the next call. Whether the reserve is whole.
bool keep_reserve(const std::filesystem::path& database);

/// Whether the database's file system has `bytes` free for us (true when it cannot be asked).
bool has_room_for(const std::filesystem::path& database, std::uint64_t bytes);

/// Gives the reserve's space back to the file system; false when there was none.
bool release_reserve(const std::filesystem::path& database);

}  // namespace mirrel::daemon
