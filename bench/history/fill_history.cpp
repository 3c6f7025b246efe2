// Today's store records one entry per call, each its own transaction (WAL, synchronous=NORMAL:
// no sync per commit), so a million entries are a million small commits.
#include "history/fill_history.hpp"

#include <fmt/format.h>

#include "history/sample_history.hpp"
#include "mirrel_daemon/history/store.hpp"

namespace history_bench {

using mirrel::daemon::Content;
using mirrel::daemon::Store;

std::expected<Filled, std::string> fill_history(const std::filesystem::path& database, std::uint64_t count,
                                                const std::function<void(std::uint64_t)>& progress) {
  auto store = Store::open(database);
  if (!store) return std::unexpected(fmt::format("{}: {}", database.string(), store.error().message()));
  Filled filled;
  for (std::uint64_t index = 0; index < count; ++index) {
    SampleEntry sample = sample_entry(index, count);
    // As the daemon records a copy: deduplicated, and no limit (history.max_entries = 0).
    auto added = store->add(Content::text(std::move(sample.text)), std::move(sample.source), true, 0);
    if (!added) return std::unexpected(fmt::format("entry {}: {}", index, added.error().message()));
    if (!added->is_new) return std::unexpected(fmt::format("entry {} was merged with an earlier one", index));
    if (sample.pinned) {
      auto pinned = store->set_pinned(added->entry.id, true);
      if (!pinned) return std::unexpected(fmt::format("pinning entry {}: {}", index, pinned.error().message()));
      ++filled.pinned;
    }
    ++filled.entries;
    if (filled.entries % 10000 == 0) progress(filled.entries);
  }
  return filled;
}

}  // namespace history_bench
