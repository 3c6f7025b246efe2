// Fills a history database through the daemon's own store, the way recorded copies reach it.
// The one place the benchmark meets the store's interface: a change of that interface is met here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace history_bench {

struct Filled {
  std::uint64_t entries = 0;
  std::uint64_t pinned = 0;
};

/// Records the `count` entries of `sample_entry` (oldest first) into the database at `database`
/// (made when missing) with no limit on the number of entries, and pins those it marks.
/// `progress` is called now and then with the number recorded so far. Errors: the store's
/// message, or a sample merged with an earlier one.
std::expected<Filled, std::string> fill_history(const std::filesystem::path& database, std::uint64_t count,
                                                const std::function<void(std::uint64_t)>& progress);

}  // namespace history_bench
