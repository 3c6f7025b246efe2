// The list model's filter, selection walk, scroll window and query editing.
#include "list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"

using mirrel_picker::ClipboardItem;
using mirrel_picker::ListState;

namespace {

ClipboardItem item(std::uint64_t id, std::string preview, std::optional<std::string> source = std::nullopt) {
  return ClipboardItem{id, std::move(preview), "text", false, std::move(source)};
}

ListState numbered(std::size_t count) {
  std::vector<ClipboardItem> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back(item(i, "entry " + std::to_string(i)));
  return ListState::with_items(std::move(items));
}

std::vector<std::uint64_t> ids(const std::vector<ClipboardItem>& items) {
  std::vector<std::uint64_t> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// Types `text` one character at a time, as the key loop would.
void type(ListState& s, std::string_view text) {
  while (!text.empty()) {
    const auto c = base::utf8::decode(text);
    ASSERT_TRUE(c.has_value());
    s.insert_char(c->code_point);
    text.remove_prefix(c->length);
  }
}

TEST(ClipboardItem, KeepsTheEntryFieldsThePickerUses) {
  const mirrel::ipc::protocol::EntryInfo entry{7, "hello", "image", 99, "2024-01-01", true, "firefox"};
  EXPECT_EQ(ClipboardItem::from_entry(entry), (ClipboardItem{7, "hello", "image", true, "firefox"}));
}

TEST(ListState, StartsWithEverythingListedAndTheFirstEntrySelected) {
  auto s = numbered(3);
  EXPECT_EQ(s.filtered(), s.items());
  EXPECT_EQ(s.query(), "");
  EXPECT_EQ(s.cursor(), 0u);
  EXPECT_EQ(s.selected(), 0u);
  EXPECT_EQ(s.scroll_offset(), 0u);
  EXPECT_EQ(ListState::kVisibleRows, 10u);
  EXPECT_EQ(s.selected_item()->id, 0u);
}

TEST(ListState, SelectionWalksAndScrollsOnlyAsFarAsNeeded) {
  auto s = numbered(25);
  // A page is ten rows, away from either end too.
  s.page_down();
  EXPECT_EQ(s.selected(), 10u);
  EXPECT_EQ(s.scroll_offset(), 1u);
  s.page_up();
  EXPECT_EQ(s.selected(), 0u);
  EXPECT_EQ(s.scroll_offset(), 0u);
  for (int i = 0; i < 12; ++i) s.select_next();
  EXPECT_EQ(s.selected(), 12u);
  EXPECT_EQ(s.scroll_offset(), 3u);
  EXPECT_EQ(s.selected_row(), 9u);
  ASSERT_EQ(s.visible_items().size(), 10u);
  EXPECT_EQ(s.visible_items().front().id, 3u);
  s.page_up();
  EXPECT_EQ(s.selected(), 2u);
  EXPECT_EQ(s.scroll_offset(), 2u);
  EXPECT_EQ(s.selected_row(), 0u);
  s.page_up();
  EXPECT_EQ(s.selected(), 0u);
  EXPECT_EQ(s.scroll_offset(), 0u);
  s.select_previous();  // no wrap-around at the top
  EXPECT_EQ(s.selected(), 0u);

  for (int i = 0; i < 23; ++i) s.select_next();
  EXPECT_EQ(s.selected(), 23u);
  EXPECT_EQ(s.scroll_offset(), 14u);
  EXPECT_EQ(s.selected_row(), 9u);
  s.page_down();  // stops at the last entry
  EXPECT_EQ(s.selected(), 24u);
  EXPECT_EQ(s.scroll_offset(), 15u);
  EXPECT_EQ(s.visible_items().size(), 10u);
  EXPECT_EQ(s.visible_items().back().id, 24u);
}

TEST(ListState, PageDownInAShortListStopsAtItsEnd) {
  auto s = numbered(5);
  s.page_down();
  EXPECT_EQ(s.selected(), 4u);
  EXPECT_EQ(s.scroll_offset(), 0u);
  s.select_next();
  EXPECT_EQ(s.selected(), 4u);
  EXPECT_EQ(s.visible_items().size(), 5u);
}

TEST(ListState, AnEmptyListHasNothingToSelectOrShow) {
  auto s = ListState::with_items({});
  s.select_next();
  s.page_down();
  s.select_previous();
  EXPECT_EQ(s.selected(), 0u);
  EXPECT_EQ(s.scroll_offset(), 0u);
  EXPECT_TRUE(s.visible_items().empty());
  EXPECT_EQ(s.selected_item(), nullptr);
  EXPECT_EQ(s.selected_row(), 0u);
}

TEST(ListState, TypingSendsTheSelectionBackToTheTop) {
  auto s = numbered(25);
  for (int i = 0; i < 20; ++i) s.select_next();
  s.insert_char('e');  // every entry still matches
  EXPECT_EQ(s.filtered().size(), 25u);
  EXPECT_EQ(s.selected(), 0u);
  EXPECT_EQ(s.scroll_offset(), 0u);
}

TEST(ListState, BackspaceAtTheStartChangesNothing) {
  auto s = numbered(25);
  type(s, "en");
  for (int i = 0; i < 15; ++i) s.select_next();
  s.cursor_to_start();
  s.delete_before_cursor();
  EXPECT_EQ(s.query(), "en");
  EXPECT_EQ(s.selected(), 15u);
  EXPECT_EQ(s.scroll_offset(), 6u);
  s.cursor_to_end();
  EXPECT_EQ(s.cursor(), 2u);
  s.delete_before_cursor();
  EXPECT_EQ(s.query(), "e");
  EXPECT_EQ(s.cursor(), 1u);
  EXPECT_EQ(s.selected(), 0u);
}

TEST(ListState, EditsAtTheCursorCountCharactersNotBytes) {
  auto s = ListState::with_items({});
  type(s, "abc");
  s.cursor_left();
  s.cursor_left();
  s.insert_char('x');
  EXPECT_EQ(s.query(), "axbc");
  EXPECT_EQ(s.cursor(), 2u);

  auto u = ListState::with_items({});
  u.insert_char(U'é');
  u.insert_char(U'€');
  u.insert_char(U'😀');
  EXPECT_EQ(u.cursor(), 3u);
  EXPECT_EQ(u.query_length(), 3u);
  u.cursor_left();
  u.insert_char('a');
  EXPECT_EQ(u.query(), "é€a😀");
  u.delete_before_cursor();
  u.delete_before_cursor();
  EXPECT_EQ(u.query(), "é😀");
  EXPECT_EQ(u.cursor(), 1u);
  u.cursor_right();
  u.cursor_right();  // clamped at the end
  EXPECT_EQ(u.cursor(), 2u);
  u.cursor_left();
  u.cursor_left();
  u.cursor_left();  // clamped at the start
  EXPECT_EQ(u.cursor(), 0u);
  u.insert_char(0);  // never part of a query
  EXPECT_EQ(u.query(), "é😀");
}

struct FilterCase {
  const char* name;
  std::string query;
  std::vector<std::uint64_t> expected;
};

TEST(ListState, FiltersByCaseFoldedSubstringOfPreviewThenSource) {
  const std::vector<ClipboardItem> items = {
      item(1, "xabcx"),
      item(2, "CAFÉ au lait"),
      item(3, "nothing here", "org.mozilla.Firefox"),
      item(4, "two words", "terminal"),
      item(5, "no-source"),
      item(6, std::string("nul\0Inside", 10)),
      item(7, "İstanbul"),
      item(8, "image", std::nullopt),
  };
  const FilterCase cases[] = {
      {"empty query lists everything", "", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"upper-case query", "ABC", {1}},
      {"e acute matches upper-case E acute", "é", {2}},
      {"source only", "firefox", {3}},
      {"source matched case-insensitively", "MOZILLA", {3}},
      {"one space", " ", {2, 3, 4}},
      {"no match", "zzz", {}},
      {"text after a NUL byte", "inside", {6}},
      {"full lower-case mapping", "i̇stanbul", {7}},
      {"content type is never matched", "text", {}},
  };
  for (const auto& c : cases) {
    auto s = ListState::with_items(items);
    type(s, c.query);
    EXPECT_EQ(ids(s.filtered()), c.expected) << c.name;
    EXPECT_EQ(s.cursor(), s.query_length()) << c.name;
  }
}

TEST(ListState, ReplacingItemsAppliesTheQueryAgain) {
  auto s = ListState::with_items({item(1, "apple"), item(2, "banana"), item(3, "apricot")});
  type(s, "ap");
  s.select_next();
  s.replace_items({item(3, "apricot"), item(4, "grape")});
  EXPECT_EQ(ids(s.filtered()), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(s.selected(), 0u);
  EXPECT_EQ(s.query(), "ap");
}

// The lower-cased texts are kept between keystrokes; a new history must be matched by its own
// texts, also where an entry at the same position changed or the history got longer or shorter.
TEST(ListState, FilterFollowsAReplacedHistoryNotTheKeptTexts) {
  auto s = ListState::with_items({item(1, "Apple pie"), item(2, "kiwi", "Apple Notes"), item(3, "grape")});
  type(s, "ap");
  EXPECT_EQ(ids(s.filtered()), (std::vector<std::uint64_t>{1, 2, 3}));

  s.replace_items({item(1, "pear"), item(2, "kiwi", "terminal"), item(3, "grape"), item(4, "APRICOT")});
  EXPECT_EQ(ids(s.filtered()), (std::vector<std::uint64_t>{3, 4}));

  s.replace_items({item(1, "Map")});
  EXPECT_EQ(ids(s.filtered()), (std::vector<std::uint64_t>{1}));
}

// The daemon's results arrive while the user may already be moving through the local matches:
// the entry they selected stays selected where the results hold it.
struct ResultsCase {
  const char* name;
  std::size_t downs;  // Select next presses before the results arrive
  std::vector<std::uint64_t> results;
  std::size_t selected;
  std::size_t scroll_offset;
};

TEST(ListState, ResultsKeepTheSelectedEntryWhereTheyHoldIt) {
  std::vector<std::uint64_t> many;
  for (std::uint64_t id = 0; id < 40; ++id) many.push_back(id);
  std::vector<std::uint64_t> shifted = {100, 101, 102, 103, 104};
  shifted.insert(shifted.end(), many.begin(), many.end());
  const ResultsCase cases[] = {
      {"the first stays first", 0, many, 0, 0},
      {"a moved selection stays on its entry", 3, many, 3, 0},
      {"below the window it stays on its row", 12, many, 12, 3},
      {"entries before it keep it on screen", 12, shifted, 17, 8},
      {"not among the results: the first", 2, {7, 8}, 0, 0},
      {"no results", 2, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = numbered(30);
    type(s, "entry");
    for (std::size_t i = 0; i < c.downs; ++i) s.select_next();
    std::vector<ClipboardItem> results;
    for (auto id : c.results) results.push_back(item(id, "entry " + std::to_string(id)));
    s.show_results(results);
    EXPECT_EQ(ids(s.filtered()), c.results);
    EXPECT_EQ(s.selected(), c.selected);
    EXPECT_EQ(s.scroll_offset(), c.scroll_offset);
    // The whole history and the query are untouched.
    EXPECT_EQ(s.items().size(), 30u);
    EXPECT_EQ(s.query(), "entry");
  }
}

}  // namespace
