// Texts of exact sizes, and a PNG written by hand: stored deflate blocks need no zlib.
#include "clipboard/sample_content.hpp"

#include <algorithm>
#include <array>

namespace clipboard_bench {

namespace {

constexpr std::string_view words =
    "the quick brown fox jumps over the lazy dog while a clipboard manager keeps what was copied ";

std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

std::uint32_t crc32(std::string_view data) {
  static const auto table = crc_table();
  std::uint32_t c = 0xffffffffu;
  for (const char byte : data) c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void put_be32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// A PNG chunk: length, type, data, CRC of type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t crc_from = out.size();
  out += type;
  out += data;
  put_be32(out, crc32(std::string_view(out).substr(crc_from)));
}

}  // namespace

std::string filler_text(std::string_view label, std::size_t size) {
  std::string text(label);
  text += ' ';
  std::size_t line_length = text.size();
  while (text.size() < size) {
    const char c = words[text.size() % words.size()];
    // Lines of about 80 characters, as text copied from a terminal or an editor has.
    if (line_length >= 80 && c == ' ') {
      text += '\n';
      line_length = 0;
    } else {
      text += c;
      ++line_length;
    }
  }
  text.resize(size);
  return text;
}

std::string noise_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  // The raw image: each row is a filter byte (0: none) and its RGB pixels.
  const std::size_t row = 1 + std::size_t{width} * 3;
  std::string raw(row * height, '\0');
  std::uint32_t state = seed | 1;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 1; x < row; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      raw[y * row + x] = static_cast<char>(state);
    }
  }

  // zlib stream of stored blocks: header 78 01, blocks of at most 65535 bytes (final flag, LEN,
  // one's complement NLEN, the bytes), then the Adler-32 of the raw data.
  std::string zlib("\x78\x01", 2);
  zlib.reserve(raw.size() + raw.size() / 65535 * 5 + 16);
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(65535, raw.size() - at));
    zlib += static_cast<char>(at + length == raw.size() ? 1 : 0);
    zlib += static_cast<char>(length & 0xff);
    zlib += static_cast<char>(length >> 8);
    zlib += static_cast<char>(~length & 0xff);
    zlib += static_cast<char>((~length >> 8) & 0xff);
    zlib.append(raw, at, length);
    for (std::size_t i = at; i < at + length; ++i) {
      a = (a + static_cast<std::uint8_t>(raw[i])) % 65521;
      b = (b + a) % 65521;
    }
  }
  put_be32(zlib, (b << 16) | a);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive, no interlace
  put_chunk(png, "IHDR", header);
  // IDAT chunks of 1 MiB: decoders take any split, and smaller chunks are how encoders write.
  for (std::size_t at = 0; at < zlib.size(); at += 1 << 20) {
    put_chunk(png, "IDAT", std::string_view(zlib).substr(at, 1 << 20));
  }
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace clipboard_bench
