// history-generator: makes the growth benchmark's sample history in a database file, through the
// daemon's own store.
// Usage: history-generator --entries N --database PATH
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "history/fill_history.hpp"

namespace {

int usage() {
  std::fputs("usage: history-generator --entries N --database PATH\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 0;
  std::filesystem::path database;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--entries" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
        value.size() <= 9) {
      count = std::stoull(value);
    } else if (name == "--database") {
      database = value;
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || count == 0 || database.empty()) return usage();
  if (std::filesystem::exists(database)) {
    fmt::print(stderr, "Error: {} exists already; the sample history is made in a new file\n", database.string());
    return 1;
  }

  const auto started = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  auto filled = history_bench::fill_history(database, count, [&](std::uint64_t done) {
    if (done % 100000 == 0) fmt::print(stderr, "  {} of {} entries, {:.1f} s\n", done, count, seconds());
  });
  if (!filled) {
    fmt::print(stderr, "Error: {}\n", filled.error());
    return 1;
  }
  fmt::print("{} entries ({} pinned) in {:.1f} s\n", filled->entries, filled->pinned, seconds());
  return 0;
}
