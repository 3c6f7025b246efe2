// Contents the harness copies: texts of exact sizes and a large valid PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace clipboard_bench {

/// Exactly `size` bytes of printable ASCII in lines, starting with `label`, so every copy of a
/// scenario is a distinct text.
std::string filler_text(std::string_view label, std::size_t size);

/// A valid PNG of `width` x `height` RGB noise from `seed`, its pixels stored without compression
/// (zlib stored blocks), so the file is about 3 * width * height bytes.
std::string noise_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

}  // namespace clipboard_bench
