// The picker's list model: history items as the picker holds them, the query filter, the
// selection with its ten-row scroll window, and query editing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fold_cache.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel_picker {

/// Byte offset of character `index` in UTF-8 `text`; its length when the index is past the end.
std::size_t utf8_byte_offset(std::string_view text, std::size_t index);

/// One history entry as the picker holds it.
struct ClipboardItem {
  std::uint64_t id = 0;
  std::string preview;
  std::string content_type;
  bool pinned = false;
  std::optional<std::string> source;

  /// Takes the entry's id, preview, content type, pinned flag and source; size and timestamp
  /// are dropped.
  static ClipboardItem from_entry(const mirrel::ipc::protocol::EntryInfo& entry);

  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

/// The whole history, the entries matching the query, the query with its cursor (counted in
/// characters), the selected entry and the first visible row.
///
/// Invariants: with entries, `selected` < filtered.size() and `scroll_offset` <= `selected` <
/// `scroll_offset` + `visible_rows`; without, both are 0; `cursor` <= characters in `query`.
struct ListState {
  std::vector<ClipboardItem> items;
  std::vector<ClipboardItem> filtered;
  std::string query;
  std::size_t cursor = 0;
  std::size_t selected = 0;
  std::size_t scroll_offset = 0;
  std::size_t visible_rows = 10;
  /// Lower-cased previews and sources from earlier filtering.
  FoldCache folds;

  /// The start-up state: all of `items` listed, empty query, first entry selected.
  static ListState with_items(std::vector<ClipboardItem> items);

  /// Replaces the history and applies the current query again (selection back to the top).
  void replace_items(std::vector<ClipboardItem> new_items);

  /// Recomputes `filtered`: items whose preview, else whose source, contains the query, both
  /// lower-cased by the full Unicode mapping. Resets the selection and the scroll; keeps `cursor`.
  void filter_items();

  /// Moves the selection up one row, scrolling only as far as needed; nothing at the top.
  void select_previous();
  /// Moves the selection down one row, scrolling only as far as needed; nothing at the bottom.
  void select_next();
  /// Select previous, `visible_rows` times.
  void page_up();
  /// Select next, `visible_rows` times.
  void page_down();

  /// Inserts `c` before the cursor, moves the cursor past it, refilters.
  void insert_char(char32_t c);
  /// Removes the character before the cursor and refilters; nothing at position 0.
  void delete_before_cursor();
  void cursor_left();
  void cursor_right();
  void cursor_to_start();
  void cursor_to_end();

  /// Number of characters in the query.
  std::size_t query_length() const;
  /// The rows drawn: at most `visible_rows` entries of `filtered` from `scroll_offset` on.
  std::span<const ClipboardItem> visible_items() const;
  /// The selected entry's row within the visible window (0 if it would be negative).
  std::size_t selected_row() const;
  /// The selected entry; null when nothing is listed.
  const ClipboardItem* selected_item() const;
};

/// What a frame shows of the list: the arguments of `Popup::render`.
struct FrameContent {
  std::string_view query;
  std::size_t cursor = 0;
  std::span<const ClipboardItem> rows;
  std::size_t selected_row = 0;
  /// The filtered entries, which the footer counts.
  std::size_t total = 0;
};

/// The frame's content for `list`; it borrows the list's query and entries.
FrameContent frame_content(const ListState& list);

}  // namespace mirrel_picker
