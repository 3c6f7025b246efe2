// What `copy` and `copy-image` send: standard input or a file, read within the configured limits.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "mirrel/error.hpp"

namespace mirrel::cli {

/// All of `in`, at most `max_bytes` of it: more is an error naming `limit_name`. Reads at most
/// one chunk past the limit, however long the stream is.
std::expected<std::string, Error> read_stream(std::istream& in, std::uint64_t max_bytes, std::string_view limit_name);

/// The whole file at `path`, at most `max_bytes`: more, or a file that cannot be read, is an
/// error naming the path.
std::expected<std::string, Error> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                            std::string_view limit_name);

/// True when `text` is valid UTF-8, as the daemon's text entries must be.
bool is_utf8(std::string_view text);

}  // namespace mirrel::cli
