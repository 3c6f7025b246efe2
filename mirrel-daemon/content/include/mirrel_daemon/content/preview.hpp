// How a history entry reads in one line, and the text conversions between the selection's
// encodings and the history's UTF-8.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirrel::daemon {

/// The most characters (code points) a text preview holds.
inline constexpr std::size_t kPreviewLength = 100;

/// True when `utf8` is empty or holds only white space; stops at the first other character.
bool is_blank(std::string_view utf8);

/// The first 100 characters of `utf8` once every run of white space is one space and both ends
/// are trimmed. Reads only as far as needed (plus any white space it skips), never the whole
/// text; a malformed sequence reads as U+FFFD.
std::string text_preview(std::string_view utf8);

/// "image/png 1920x1080, 234 KiB": the dimensions from a PNG's IHDR header when it is whole and
/// believable, otherwise only the type and size ("image/jpeg, 12 KiB").
std::string image_preview(std::string_view mime, std::string_view bytes);

/// A byte count as people read it: "512 B", "234 KiB" (whole KiB), "19.1 MiB".
std::string human_size(std::size_t bytes);

/// The bytes as UTF-8 with each malformed sequence (its maximal invalid prefix, as Unicode
/// recommends) replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);
/// The same, handing back `bytes` itself when they are valid already: no second copy of a large text.
std::string repair_utf8(std::string&& bytes);

/// Latin-1 (the X STRING type) to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

/// UTF-8 to Latin-1; nothing when the text is malformed or holds a character above U+00FF.
std::optional<std::string> utf8_to_latin1(std::string_view utf8);

/// The moment in local time as "YYYY-MM-DD HH:MM:SS".
std::string local_timestamp(std::chrono::system_clock::time_point when);

}  // namespace mirrel::daemon
