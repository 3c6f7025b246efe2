// Entry previews, byte sizes, and the conversions between Latin-1 and UTF-8.
#include "mirrel_daemon/content/preview.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <ctime>

#include "base/utf8.hpp"

namespace mirrel::daemon {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

unsigned char byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

struct Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// The character at the start of `bytes` (not empty), or U+FFFD over a malformed sequence.
Step next_code_point(std::string_view bytes) {
  if (auto d = base::utf8::decode(bytes)) return {d->code_point, d->length, true};
  return {kReplacement, base::utf8::invalid_length(bytes), false};
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{byte_at(bytes, at)} << 24) | (std::uint32_t{byte_at(bytes, at + 1)} << 16) |
         (std::uint32_t{byte_at(bytes, at + 2)} << 8) | std::uint32_t{byte_at(bytes, at + 3)};
}

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

struct Dimensions {
  std::uint32_t width;
  std::uint32_t height;
};

// A PNG starts with its signature and then the IHDR chunk: length 13, type, width, height and
// five one-byte fields. Anything shorter or different gives no dimensions; PNG allows each side
// from 1 to 2^31-1.
std::optional<Dimensions> png_dimensions(std::string_view bytes) {
  constexpr std::size_t kIhdrEnd = 8 + 4 + 4 + 13;
  if (bytes.size() < kIhdrEnd || !bytes.starts_with(kPngSignature)) return std::nullopt;
  if (big_endian_32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  const std::uint32_t width = big_endian_32(bytes, 16);
  const std::uint32_t height = big_endian_32(bytes, 20);
  constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  return Dimensions{width, height};
}

}  // namespace

bool is_blank(std::string_view utf8) {
  while (!utf8.empty()) {
    const Step step = next_code_point(utf8);
    if (!base::utf8::is_white_space(step.code_point)) return false;
    utf8.remove_prefix(step.length);
  }
  return true;
}

std::string text_preview(std::string_view utf8) {
  std::string out;
  std::size_t count = 0;
  bool space_pending = false;  // a run of white space after some text, written only if text follows
  while (!utf8.empty() && count < kPreviewLength) {
    const Step step = next_code_point(utf8);
    if (base::utf8::is_white_space(step.code_point)) {
      space_pending = count > 0;
    } else {
      if (space_pending) {
        out += ' ';
        space_pending = false;
        if (++count == kPreviewLength) break;
      }
      if (step.valid) {
        out.append(utf8.substr(0, step.length));
      } else {
        base::utf8::append(out, kReplacement);
      }
      ++count;
    }
    utf8.remove_prefix(step.length);
  }
  return out;
}

std::string human_size(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  if (bytes < kKiB) return fmt::format("{} B", bytes);
  if (bytes < kMiB) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

std::string image_preview(std::string_view mime, std::string_view bytes) {
  if (auto dims = png_dimensions(bytes)) {
    return fmt::format("{} {}x{}, {}", mime, dims->width, dims->height, human_size(bytes.size()));
  }
  return fmt::format("{}, {}", mime, human_size(bytes.size()));
}

std::string repair_utf8(std::string_view bytes) { return base::utf8::decode_lossy(bytes); }

std::string repair_utf8(std::string&& bytes) {
  for (std::string_view rest = bytes; !rest.empty();) {
    const Step step = next_code_point(rest);
    if (!step.valid) return repair_utf8(std::string_view(bytes));
    rest.remove_prefix(step.length);
  }
  return std::move(bytes);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) base::utf8::append(out, static_cast<unsigned char>(c));
  return out;
}

std::optional<std::string> utf8_to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Step step = next_code_point(utf8);
    if (!step.valid || step.code_point > 0xFF) return std::nullopt;
    out += static_cast<char>(step.code_point);
    utf8.remove_prefix(step.length);
  }
  return out;
}

std::string local_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "0000-00-00 00:00:00";
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text.data(), length);
}

}  // namespace mirrel::daemon
