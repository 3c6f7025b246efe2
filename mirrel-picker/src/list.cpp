// Filtering, selection and query editing of the picker's list.
#include "list.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace mirrel_picker {

std::size_t utf8_byte_offset(std::string_view text, std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t seen = 0; offset < text.size() && seen < index; ++seen) {
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

ClipboardItem ClipboardItem::from_entry(const mirrel::ipc::protocol::EntryInfo& entry) {
  return ClipboardItem{entry.id, entry.preview, entry.content_type, entry.pinned, entry.source};
}

ListState ListState::with_items(std::vector<ClipboardItem> items) {
  ListState state;
  state.items = std::move(items);
  state.filtered = state.items;
  return state;
}

void ListState::replace_items(std::vector<ClipboardItem> new_items) {
  items = std::move(new_items);
  filter_items();
}

void ListState::filter_items() {
  if (query.empty()) {
    filtered = items;
  } else {
    const std::string q = lower_case(query);
    folds.resize(items.size());
    filtered.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ClipboardItem& item = items[i];
      const bool match = folds.preview(i, item.preview).find(q) != std::string::npos ||
                         (item.source && folds.source(i, *item.source).find(q) != std::string::npos);
      if (match) filtered.push_back(item);
    }
  }
  selected = 0;
  scroll_offset = 0;
}

void ListState::select_previous() {
  if (selected == 0) return;
  --selected;
  if (selected < scroll_offset) scroll_offset = selected;
}

void ListState::select_next() {
  if (selected + 1 >= filtered.size()) return;
  ++selected;
  if (selected >= scroll_offset + visible_rows) scroll_offset = selected + 1 - visible_rows;
}

void ListState::page_up() {
  for (std::size_t i = 0; i < visible_rows; ++i) select_previous();
}

void ListState::page_down() {
  for (std::size_t i = 0; i < visible_rows; ++i) select_next();
}

void ListState::insert_char(char32_t c) {
  // A NUL or a non-character would break the count of characters in the query.
  if (c == 0 || !g_unichar_validate(static_cast<gunichar>(c))) return;
  std::array<gchar, 8> encoded{};
  const auto length = g_unichar_to_utf8(static_cast<gunichar>(c), encoded.data());
  query.insert(utf8_byte_offset(query, cursor), encoded.data(), static_cast<std::size_t>(length));
  ++cursor;
  filter_items();
}

void ListState::delete_before_cursor() {
  if (cursor == 0) return;
  const auto from = utf8_byte_offset(query, cursor - 1);
  const auto to = utf8_byte_offset(query, cursor);
  query.erase(from, to - from);
  --cursor;
  filter_items();
}

void ListState::cursor_left() {
  if (cursor > 0) --cursor;
}

void ListState::cursor_right() {
  if (cursor < query_length()) ++cursor;
}

void ListState::cursor_to_start() { cursor = 0; }

void ListState::cursor_to_end() { cursor = query_length(); }

std::size_t ListState::query_length() const {
  return static_cast<std::size_t>(g_utf8_strlen(query.data(), static_cast<gssize>(query.size())));
}

std::span<const ClipboardItem> ListState::visible_items() const {
  if (scroll_offset >= filtered.size()) return {};
  const auto count = std::min(visible_rows, filtered.size() - scroll_offset);
  return std::span<const ClipboardItem>(filtered).subspan(scroll_offset, count);
}

std::size_t ListState::selected_row() const { return selected >= scroll_offset ? selected - scroll_offset : 0; }

const ClipboardItem* ListState::selected_item() const {
  return selected < filtered.size() ? &filtered[selected] : nullptr;
}

FrameContent frame_content(const ListState& list) {
  return FrameContent{list.query, list.cursor, list.visible_items(), list.selected_row(), list.filtered.size()};
}

}  // namespace mirrel_picker
