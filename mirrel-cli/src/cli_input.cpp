// Bounded reading of the command line's inputs.
#include "mirrel_cli/cli_input.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <istream>

#include "base/unique_fd.hpp"

namespace mirrel::cli {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

Error too_large(std::string_view what, std::uint64_t max_bytes, std::string_view limit_name) {
  return Error::other(fmt::format("{} is larger than {} ({} bytes); raise {} in the configuration file to copy it",
                                  what, limit_name, max_bytes, limit_name));
}

}  // namespace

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
