// The one long-lived exchange of the command line: a request whose reply is followed by events.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "mirrel/error.hpp"

namespace mirrel::cli {

/// Bounds of a streamed exchange.
struct StreamOptions {
  /// For connecting, writing the request and reading the first line; later lines may take any time.
  std::chrono::milliseconds first_line_timeout{5000};
  /// Longest line accepted, line feed not counted.
  std::size_t max_line_bytes = 1024 * 1024;
};

/// Connects to `path`, writes `request` and a line feed, then hands each line read (line feed
/// removed; an unended last line too) to `on_line` until the daemon closes the connection or
/// `on_line` returns false.
/// Blocks. Errors: `DaemonNotRunning` when nothing listens at `path`; `Io` for a failed write or
/// read, a first line that is late, or a line over the limit.
std::expected<void, Error> stream_lines(const std::filesystem::path& path, std::string_view request,
                                        const StreamOptions& options,
                                        const std::function<bool(std::string_view line)>& on_line);

}  // namespace mirrel::cli
