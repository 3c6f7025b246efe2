// Lower-cased entry texts kept between keystrokes for the query filter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirrel_picker {

/// Full Unicode lower-case mapping of valid UTF-8 text; NUL bytes are kept where they stand.
std::string lower_case(std::string_view text);

/// The lower-cased preview and source of each history entry, made on first use and kept, so a
/// keystroke lower-cases the query alone rather than the whole history again. Entries are found
/// by position and checked against their current text, so a history changed by any means is
/// lower-cased afresh where it differs.
class FoldCache {
 public:
  /// Keeps room for `count` entries; texts of entries past it are dropped.
  void resize(std::size_t count) { entries_.resize(count); }
  const std::string& preview(std::size_t index, const std::string& text) { return fold(entries_.at(index).preview, text); }
  const std::string& source(std::size_t index, const std::string& text) { return fold(entries_.at(index).source, text); }

 private:
  struct Folded {
    bool made = false;
    std::string original;
    std::string lowered;
  };
  struct Entry {
    Folded preview;
    Folded source;
  };

  static const std::string& fold(Folded& folded, const std::string& text);

  std::vector<Entry> entries_;
};

}  // namespace mirrel_picker
