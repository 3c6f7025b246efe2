// Reading single pixels and inked regions out of a surface's byte copy in the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "panekit_render/renderer.hpp"
#include "panekit_render/surface.hpp"

namespace render_test {

/// The pixels of a surface with its stride, for reading single ARGB32 words.
struct Pixels {
  std::vector<std::uint8_t> bytes;
  int stride = 0;
  int width = 0;
  int height = 0;

  /// The native-endian ARGB32 word at (x, y).
  std::uint32_t at(int x, int y) const {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
    return word;
  }
  std::uint8_t alpha(int x, int y) const { return static_cast<std::uint8_t>(at(x, y) >> 24); }

  friend bool operator==(const Pixels&, const Pixels&) = default;
};

inline Pixels read(const panekit_render::Surface& surface) {
  auto data = surface.data();
  EXPECT_TRUE(data.has_value()) << data.error().debug();
  return Pixels{data.value_or(std::vector<std::uint8_t>{}), surface.stride(), static_cast<int>(surface.width()),
                static_cast<int>(surface.height())};
}

inline Pixels read(panekit_render::Renderer& renderer) {
  renderer.flush();
  return read(renderer.surface());
}

/// A renderer on a transparent surface with the dark theme.
inline panekit_render::Renderer make_renderer(std::uint32_t width, std::uint32_t height) {
  auto renderer = panekit_render::Renderer::with_theme(width, height, panekit_core::Theme::dark());
  if (!renderer) ADD_FAILURE() << renderer.error().debug();
  return std::move(renderer).value();
}

}  // namespace render_test
