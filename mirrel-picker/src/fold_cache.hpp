// Lower-cased entry texts kept between keystrokes for the query filter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mirrel_picker {

/// The folded (`base::fold_case`) preview and source of each history entry by its position, made on first use
/// and kept, so a keystroke lower-cases the query alone rather than the whole history again.
/// The owner clears it whenever the entries change.
class FoldCache {
 public:
  const std::string& preview(std::size_t index, const std::string& text) { return fold(entry(index).preview, text); }
  const std::string& source(std::size_t index, const std::string& text) { return fold(entry(index).source, text); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::optional<std::string> preview;
    std::optional<std::string> source;
  };

  Entry& entry(std::size_t index) {
    if (index >= entries_.size()) entries_.resize(index + 1);
    return entries_[index];
  }
  static const std::string& fold(std::optional<std::string>& folded, const std::string& text);

  std::vector<Entry> entries_;
};

}  // namespace mirrel_picker
