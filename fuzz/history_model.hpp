// What the history should hold after each change, kept as a plain list beside the real store so
// a fuzz target can compare the two after every request.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fold_case.hpp"
#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/content/preview.hpp"

namespace fuzz_model {

struct Entry {
  std::uint64_t id = 0;
  mirrel::daemon::Content content;
  bool pinned = false;
  std::optional<std::string> source;

  std::string preview() const {
    return content.kind == mirrel::daemon::ContentKind::Image
               ? mirrel::daemon::image_preview(content.mime_type, content.bytes)
               : mirrel::daemon::text_preview(content.bytes);
  }
};

/// The entries newest first, changed by the same rules the store documents.
class History {
 public:
  const std::vector<Entry>& entries() const { return entries_; }

  Entry* find(std::uint64_t id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    return it == entries_.end() ? nullptr : &*it;
  }

  /// The entry equal to `content` (kind, type and bytes), if any.
  std::optional<std::uint64_t> same_as(const mirrel::daemon::Content& content) const {
    for (const Entry& e : entries_) {
      if (e.content == content) return e.id;
    }
    return std::nullopt;
  }

  /// Records `content` as entry `id` (an existing one moves to the top, taking `source`), then
  /// drops the oldest unpinned entries other than it beyond `max_entries`; returns their ids.
  std::vector<std::uint64_t> add(std::uint64_t id, const mirrel::daemon::Content& content, std::string source,
                                 std::uint64_t max_entries) {
    if (Entry* existing = find(id)) {
      existing->source = std::move(source);
      touch(id);
    } else {
      entries_.insert(entries_.begin(), Entry{id, content, false, std::move(source)});
    }
    std::vector<std::uint64_t> dropped;
    if (max_entries == 0 || entries_.size() <= max_entries) return dropped;
    const std::size_t excess = entries_.size() - max_entries;
    for (auto it = entries_.rbegin(); it != entries_.rend() && dropped.size() < excess; ++it) {
      if (!it->pinned && it->id != id) dropped.push_back(it->id);
    }
    for (std::uint64_t gone : dropped) remove(gone);
    return dropped;
  }

  bool touch(std::uint64_t id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return false;
    std::rotate(entries_.begin(), it, it + 1);
    return true;
  }

  bool remove(std::uint64_t id) {
    return std::erase_if(entries_, [id](const Entry& e) { return e.id == id; }) > 0;
  }

  /// Removed ids, newest first.
  std::vector<std::uint64_t> clear(bool keep_pinned) {
    std::vector<std::uint64_t> removed;
    for (const Entry& e : entries_) {
      if (!keep_pinned || !e.pinned) removed.push_back(e.id);
    }
    std::erase_if(entries_, [keep_pinned](const Entry& e) { return !keep_pinned || !e.pinned; });
    return removed;
  }

  /// The ids a search for `query` finds: the whole text, an image's preview or the source contains
  /// it, ignoring case; newest first, at most `limit` (0: all).
  std::vector<std::uint64_t> search(const std::string& query, std::uint64_t limit) const {
    const std::string folded = base::fold_case(query);
    const auto contains = [&folded](const std::string& text) {
      return base::fold_case(text).find(folded) != std::string::npos;
    };
    std::vector<std::uint64_t> found;
    for (const Entry& e : entries_) {
      if (limit != 0 && found.size() == limit) break;
      const bool image = e.content.kind == mirrel::daemon::ContentKind::Image;
      if ((e.source && contains(*e.source)) || contains(image ? e.preview() : e.content.bytes)) found.push_back(e.id);
    }
    return found;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace fuzz_model
