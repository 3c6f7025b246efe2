// The answer to `show`: one entry's whole content, read from the store without touching the
// clipboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "mirrel_daemon/history/store.hpp"

namespace mirrel::daemon {

/// Longest reply line `show` writes; the command line reads replies up to twice this.
inline constexpr std::size_t kMaxShowReplyBytes = 96 * 1024 * 1024;

/// The reply line (without its line feed) to `show` for entry `id`, or the error text to refuse
/// it with: "no entry with id N", a store failure, or an entry too large for one reply. A text
/// that is not UTF-8 (a database written elsewhere) is repaired with U+FFFD.
std::expected<std::string, std::string> show_reply(const Store& store, std::uint64_t id);

}  // namespace mirrel::daemon
