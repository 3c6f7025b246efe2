// Turning the bytes a selection owner sent into valid UTF-8.
#pragma once

#include <string>

namespace mirrel::daemon {

/// `bytes` unchanged when it is well-formed UTF-8, else with each maximal ill-formed subpart
/// replaced by U+FFFD (as Unicode recommends, so "a\xF0\x9F b" becomes "a\uFFFD b").
std::string utf8_with_replacements(std::string bytes);

/// The Latin-1 (ISO 8859-1) text `bytes` as UTF-8: each byte is the code point of its value.
std::string utf8_from_latin1(const std::string& bytes);

}  // namespace mirrel::daemon
