// Bounded reading of the command line's inputs and the image signatures it recognises.
#include "mirrel_cli/cli_input.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <istream>

#include "base/unique_fd.hpp"

namespace mirrel::cli {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

Error too_large(std::string_view what, std::uint64_t max_bytes, std::string_view limit_name) {
  return Error::other(fmt::format("{} is larger than {} ({} bytes)", what, limit_name, max_bytes));
}

}  // namespace

std::optional<std::string_view> image_mime_type(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff"sv)) return "image/jpeg";
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return "image/webp";
  // BMP: "BM", then the file size, two reserved words, and the pixel offset; the reserved words
  // being zero tells it from text that happens to start with "BM".
  if (bytes.size() >= 14 && bytes.starts_with("BM"sv) && bytes.substr(6, 4) == "\0\0\0\0"sv) return "image/bmp";
  if (bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv)) return "image/tiff";
  return std::nullopt;
}

std::expected<std::string, Error> read_stream(std::istream& in, std::uint64_t max_bytes, std::string_view limit_name) {
  std::string data;
  std::array<char, kChunk> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    if (data.size() + got > max_bytes) return std::unexpected(too_large("standard input", max_bytes, limit_name));
    data.append(buffer.data(), got);
  }
  if (in.bad()) return std::unexpected(Error::other("standard input could not be read"));
  return data;
}

std::expected<std::string, Error> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                            std::string_view limit_name) {
  const auto failed = [&](int error) {
    return std::unexpected(Error::other(fmt::format("cannot read {}: {}", path.native(), std::strerror(error))));
  };
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::unexpected(too_large(path.native(), max_bytes, limit_name));
  }
  std::string data;
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, kChunk> buffer;
  // Bounded by the limit, not by the size seen above: a pipe has none and a file may grow.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
      return std::unexpected(too_large(path.native(), max_bytes, limit_name));
    }
    data.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return data;
}

bool is_utf8(std::string_view text) {
  // glib refuses NUL bytes inside the length it is given; U+0000 is valid UTF-8 all the same, so
  // the pieces between them are checked one by one.
  for (;;) {
    const std::size_t nul = text.find('\0');
    const std::string_view piece = text.substr(0, nul);
    if (g_utf8_validate_len(piece.data(), static_cast<gsize>(piece.size()), nullptr) == 0) return false;
    if (nul == std::string_view::npos) return true;
    text.remove_prefix(nul + 1);
  }
}

}  // namespace mirrel::cli
