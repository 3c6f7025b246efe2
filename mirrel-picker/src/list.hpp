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
/// characters), the selected entry and the first visible row. Every operation keeps: with
/// entries listed, selected < filtered().size() and scroll_offset <= selected < scroll_offset +
/// visible_rows; with none, both are 0; cursor <= the characters in the query.
class ListState {
 public:
  /// How many rows are shown at once; also the page size.
  static constexpr std::size_t kVisibleRows = 10;

  /// The start-up state: all of `items` listed, empty query, first entry selected.
  static ListState with_items(std::vector<ClipboardItem> items);

  /// Replaces the history and applies the current query again (selection back to the top).
  void replace_items(std::vector<ClipboardItem> items);

  /// Recomputes the filtered entries: items whose preview, else whose source, contains the query,
  /// both lower-cased by the full Unicode mapping. Resets the selection and the scroll; keeps the
  /// cursor.
  void filter_items();

  /// Lists `results`, the daemon's matches for the current query, in place of the filtered
  /// entries. The selected entry stays selected where it is among them (scrolling only as far as
  /// needed), so a key pressed as they arrive acts on the entry it was meant for; else the first
  /// is selected.
  void show_results(std::vector<ClipboardItem> results);

  /// Moves the selection up one row, scrolling only as far as needed; nothing at the top.
  void select_previous();
  /// Moves the selection down one row, scrolling only as far as needed; nothing at the bottom.
  void select_next();
  /// Select previous, `kVisibleRows` times.
  void page_up();
  /// Select next, `kVisibleRows` times.
  void page_down();

  /// Inserts `c` before the cursor, moves the cursor past it, refilters; a NUL or a code point
  /// that is no character is ignored.
  void insert_char(char32_t c);
  /// Removes the character before the cursor and refilters; nothing at position 0.
  void delete_before_cursor();
  void cursor_left();
  void cursor_right();
  void cursor_to_start();
  void cursor_to_end();

  const std::vector<ClipboardItem>& items() const { return items_; }
  const std::vector<ClipboardItem>& filtered() const { return filtered_; }
  const std::string& query() const { return query_; }
  /// The insertion point in the query, in characters.
  std::size_t cursor() const { return cursor_; }
  /// Index into `filtered()` of the selected entry.
  std::size_t selected() const { return selected_; }
  /// Index into `filtered()` of the first row shown.
  std::size_t scroll_offset() const { return scroll_offset_; }

  /// Number of characters in the query.
  std::size_t query_length() const;
  /// The rows drawn: at most `kVisibleRows` filtered entries from the scroll offset on.
  std::span<const ClipboardItem> visible_items() const;
  /// The selected entry's row within the visible window (0 if it would be negative).
  std::size_t selected_row() const;
  /// The selected entry; null when nothing is listed.
  const ClipboardItem* selected_item() const;

 private:
  std::vector<ClipboardItem> items_;
  std::vector<ClipboardItem> filtered_;
  std::string query_;
  std::size_t cursor_ = 0;
  std::size_t selected_ = 0;
  std::size_t scroll_offset_ = 0;
  // Lower-cased previews and sources of `items_`, kept between keystrokes until they change.
  FoldCache folds_;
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
