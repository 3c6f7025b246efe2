// Keys of the configuration file that only the daemon reads. The shared configuration is read
// by the picker too, by a fixed schema that ignores them: a wrong value here is the daemon's
// error alone and never changes what the picker accepts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "mirrel/error.hpp"

namespace mirrel::daemon {

/// `[history] max_age_days` of the file at `path`: unpinned entries older than this many days are
/// dropped; 0 (the default, also without a file or the key) keeps them forever. Anything but a
/// non-negative integer is a configuration error naming the key.
std::expected<std::uint64_t, Error> read_max_age_days(const std::optional<std::filesystem::path>& path);

}  // namespace mirrel::daemon
