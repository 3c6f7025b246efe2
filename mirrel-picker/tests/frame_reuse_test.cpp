// A frame drawn over the one before, only where they differ, must hold exactly the pixels of the
// same frame drawn from scratch: nothing stale may survive a change of text, highlight, cursor or
// row count. Two popups on a private X server: one draws a sequence of frames, the other only the
// last, and their surfaces are compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_plan.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/window.hpp"
#include "popup_startup.hpp"
#include "test_support/xvfb.hpp"
#include "ui.hpp"

namespace {

using mirrel_picker::ClipboardItem;
using mirrel_picker::Popup;

struct Frame {
  std::string query;
  std::size_t cursor = 0;
  std::vector<ClipboardItem> rows;
  std::size_t selected = 0;
  std::size_t total = 0;
};

ClipboardItem entry(std::uint64_t id, std::string preview, std::optional<std::string> source = std::nullopt,
                    bool pinned = false) {
  return ClipboardItem{id, std::move(preview), "text/plain", pinned, std::move(source)};
}

std::vector<ClipboardItem> entries(std::size_t count, const std::string& stem) {
  std::vector<ClipboardItem> rows;
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(
        entry(i, stem + " " + std::to_string(i), i % 3 == 0 ? std::optional<std::string>("firefox") : std::nullopt));
  }
  return rows;
}

Frame list_of(std::size_t count, std::size_t selected, std::string query = "", std::string stem = "entry") {
  Frame f;
  f.cursor = query.size();
  f.query = std::move(query);
  f.rows = entries(count, stem);
  f.selected = selected;
  f.total = count;
  return f;
}

Popup make_popup() {
  auto conn = panekit_x11::Connection::connect(test_support::shared_display());
  EXPECT_TRUE(conn.has_value());
  panekit_x11::WindowConfig config;
  config.width = mirrel_picker::kPopupWidth;
  config.height = mirrel_picker::kPopupHeight;
  config.argb = true;
  auto window = panekit_x11::Window::create(*conn, std::move(config));
  EXPECT_TRUE(window.has_value());
  auto popup = Popup::create(std::move(*window));
  EXPECT_TRUE(popup.has_value());
  return std::move(*popup);
}

std::vector<std::uint8_t> draw(Popup& popup, const Frame& f) {
  auto drawn = popup.draw(f.query, f.cursor, f.rows, f.selected, f.total);
  EXPECT_TRUE(drawn.has_value());
  popup.renderer().flush();
  auto data = popup.renderer().surface().data();
  EXPECT_TRUE(data.has_value());
  return data.value_or(std::vector<std::uint8_t>{});
}

struct ReuseCase {
  const char* name;
  std::vector<Frame> frames;  // drawn one over the other; the last is compared
};

std::vector<ReuseCase> cases() {
  Frame edited = list_of(10, 0, "scr");
  Frame shorter = list_of(10, 0, "sc");
  Frame cursor_left = list_of(10, 0, "scr");
  cursor_left.cursor = 1;
  Frame renamed = list_of(10, 4);
  renamed.rows[4].preview = "a different text in the same row";
  Frame repinned = list_of(10, 4);
  repinned.rows[7].pinned = true;
  Frame resourced = list_of(10, 4);
  resourced.rows[3].source = "terminal";
  resourced.rows[6].source.reset();
  // Three lines centred on the first row reach over the search field and the second row.
  Frame tall = list_of(10, 1);
  tall.rows[0].preview = "first line\nsecond line\nthird line";
  Frame wide = list_of(10, 2);
  wide.rows[5].preview = std::string(60, 'W');
  wide.rows[5].source = "a source long enough to run into the row's own text";
  return {
      {"SelectionMovesDown", {list_of(10, 0), list_of(10, 1), list_of(10, 2)}},
      {"ScrolledListShowsOtherTexts", {list_of(10, 9, "", "entry"), list_of(10, 9, "", "later")}},
      {"QueryGrowsAndShrinks", {list_of(10, 0), edited, shorter}},
      {"CursorMovesWithoutAnEdit", {edited, cursor_left}},
      {"RowTextChangesInPlace", {list_of(10, 4), renamed}},
      {"PinMarkAppears", {list_of(10, 4), repinned}},
      {"SourcesComeAndGo", {list_of(10, 4), resourced}},
      {"ListEmptiesAndRefills", {list_of(10, 3), list_of(0, 0, "zzz"), list_of(2, 1, "z")}},
      {"TallRowLeaves", {tall, list_of(10, 1)}},
      {"TallRowArrives", {list_of(10, 0), tall}},
      {"OverlappingSourceLeaves", {wide, list_of(10, 2)}},
      {"SameFrameTwice", {list_of(10, 5), list_of(10, 5)}},
  };
}

TEST(FrameReuse, EachFrameDrawnOverThePreviousEqualsItDrawnFromScratch) {
  for (const ReuseCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Popup reused = make_popup();
    std::vector<std::uint8_t> last;
    for (const Frame& f : c.frames) last = draw(reused, f);
    Popup fresh = make_popup();
    const std::vector<std::uint8_t> expected = draw(fresh, c.frames.back());
    ASSERT_EQ(last.size(), expected.size());
    EXPECT_TRUE(last == expected) << "the frame drawn over earlier ones differs from one drawn from scratch";
  }
}

}  // namespace
