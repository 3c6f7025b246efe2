// Case folding for the substring search shared by the daemon's history search and the picker's
// filter, so that both agree on what matches.
#pragma once

#include <string>
#include <string_view>

namespace base {

/// Full Unicode lower-case mapping of `utf8` as a whole string (glib's `g_utf8_strdown`). Each
/// maximal ill-formed subpart is first replaced by U+FFFD, as `utf8::decode_lossy` does; NUL bytes
/// stay where they stand.
std::string fold_case(std::string_view utf8);

}  // namespace base
