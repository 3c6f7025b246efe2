// Filtering, selection and query editing of the picker's list.
#include "list.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "base/fold_case.hpp"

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
  state.items_ = std::move(items);
  state.filtered_ = state.items_;
  return state;
}

void ListState::replace_items(std::vector<ClipboardItem> items) {
  items_ = std::move(items);
  // The kept lower-case texts belong to the old entries; the history changes nowhere else.
  folds_.clear();
  filter_items();
}

void ListState::filter_items() {
  if (query_.empty()) {
    filtered_ = items_;
  } else {
    const std::string q = base::fold_case(query_);
    filtered_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const ClipboardItem& item = items_[i];
      const bool match = folds_.preview(i, item.preview).find(q) != std::string::npos ||
                         (item.source && folds_.source(i, *item.source).find(q) != std::string::npos);
      if (match) filtered_.push_back(item);
    }
  }
  selected_ = 0;
  scroll_offset_ = 0;
}

void ListState::show_results(std::vector<ClipboardItem> results) {
  std::optional<std::size_t> kept;
  if (const ClipboardItem* before = selected_item()) {
    const auto found = std::find_if(results.begin(), results.end(),
                                    [id = before->id](const ClipboardItem& item) { return item.id == id; });
    if (found != results.end()) kept = static_cast<std::size_t>(found - results.begin());
  }
  const std::size_t row = selected_row();
  filtered_ = std::move(results);
  if (!kept) {
    selected_ = 0;
    scroll_offset_ = 0;
    return;
  }
  // The selected row stays where it was on screen when the list allows it.
  selected_ = *kept;
  scroll_offset_ = selected_ >= row ? selected_ - row : 0;
}

void ListState::select_previous() {
  if (selected_ == 0) return;
  --selected_;
  if (selected_ < scroll_offset_) scroll_offset_ = selected_;
}

void ListState::select_next() {
  if (selected_ + 1 >= filtered_.size()) return;
  ++selected_;
  if (selected_ >= scroll_offset_ + kVisibleRows) scroll_offset_ = selected_ + 1 - kVisibleRows;
}

void ListState::page_up() {
  for (std::size_t i = 0; i < kVisibleRows; ++i) select_previous();
}

void ListState::page_down() {
  for (std::size_t i = 0; i < kVisibleRows; ++i) select_next();
}

void ListState::insert_char(char32_t c) {
  // A NUL or a non-character would break the count of characters in the query.
  if (c == 0 || !g_unichar_validate(static_cast<gunichar>(c))) return;
  std::array<gchar, 8> encoded{};
  const auto length = g_unichar_to_utf8(static_cast<gunichar>(c), encoded.data());
  query_.insert(utf8_byte_offset(query_, cursor_), encoded.data(), static_cast<std::size_t>(length));
  ++cursor_;
  filter_items();
}

void ListState::delete_before_cursor() {
  if (cursor_ == 0) return;
  const auto from = utf8_byte_offset(query_, cursor_ - 1);
  const auto to = utf8_byte_offset(query_, cursor_);
  query_.erase(from, to - from);
  --cursor_;
  filter_items();
}

void ListState::cursor_left() {
  if (cursor_ > 0) --cursor_;
}

void ListState::cursor_right() {
  if (cursor_ < query_length()) ++cursor_;
}

void ListState::cursor_to_start() { cursor_ = 0; }

void ListState::cursor_to_end() { cursor_ = query_length(); }

std::size_t ListState::query_length() const {
  return static_cast<std::size_t>(g_utf8_strlen(query_.data(), static_cast<gssize>(query_.size())));
}

std::span<const ClipboardItem> ListState::visible_items() const {
  if (scroll_offset_ >= filtered_.size()) return {};
  const auto count = std::min(kVisibleRows, filtered_.size() - scroll_offset_);
  return std::span<const ClipboardItem>(filtered_).subspan(scroll_offset_, count);
}

std::size_t ListState::selected_row() const { return selected_ >= scroll_offset_ ? selected_ - scroll_offset_ : 0; }

const ClipboardItem* ListState::selected_item() const {
  return selected_ < filtered_.size() ? &filtered_[selected_] : nullptr;
}

FrameContent frame_content(const ListState& list) {
  return FrameContent{list.query(), list.cursor(), list.visible_items(), list.selected_row(), list.filtered().size()};
}

}  // namespace mirrel_picker
