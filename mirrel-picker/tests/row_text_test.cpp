// The texts a frame shows for rows and footer, and where the popup is placed on a monitor.
#include <gtest/gtest.h>

#include "popup_startup.hpp"
#include "ui.hpp"

using mirrel_picker::ClipboardItem;
using mirrel_picker::footer_text;
using mirrel_picker::popup_position;
using mirrel_picker::row_line;

namespace {

ClipboardItem item(std::string preview, bool pinned = false, std::string content_type = "text/plain") {
  return ClipboardItem{1, std::move(preview), std::move(content_type), pinned, std::nullopt};
}

struct RowCase {
  const char* name;
  ClipboardItem item;
  std::string line;
};

TEST(RowLine, JoinsPinMarkImageTagAndPreviewCutAfterSixtyBytes) {
  const std::string seventy(70, 'x');
  const std::string sixty(60, 'y');
  // 59 ASCII bytes then a two-byte letter: a cut at 60 bytes would split it.
  const std::string split = std::string(59, 'a') + "\xc3\xa9" + "zz";
  // 58 ASCII bytes then a four-byte emoji: the 60th byte is its second, three bytes from its end.
  const std::string split_emoji = std::string(58, 'a') + "\xf0\x9f\x98\x80" + "zz";
  const RowCase cases[] = {
      {"plain", item("hello"), "  hello"},
      {"pinned", item("hello", true), "* hello"},
      {"pinned image of 70 characters", item(seventy, true, "image"), "* [img] " + std::string(60, 'x') + "..."},
      {"exactly sixty bytes stay whole", item(sixty), "  " + sixty},
      {"IMAGE in capitals is no image", item("p", false, "IMAGE"), "  p"},
      {"image/png is no image", item("p", false, "image/png"), "  p"},
      {"cut never splits a character", item(split), "  " + std::string(59, 'a') + "..."},
      {"cut steps back over a whole four-byte character", item(split_emoji), "  " + std::string(58, 'a') + "..."},
      {"line breaks are kept", item("a\nb"), "  a\nb"},
      {"empty preview", item(""), "  "},
  };
  for (const auto& c : cases) EXPECT_EQ(row_line(c.item), c.line) << c.name;
}

TEST(RowLine, SeventyCharacterPinnedImageLineIsSeventyOneCharactersLong) {
  EXPECT_EQ(row_line(item(std::string(70, 'x'), true, "image")).size(), 71u);
}

TEST(FooterText, CountsTheRowsShownAndTheFilteredTotal) {
  EXPECT_EQ(footer_text(10, 57), "10/57  Enter: select | Del: delete | Esc: close");
  EXPECT_EQ(footer_text(3, 3), "3/3  Enter: select | Del: delete | Esc: close");
  EXPECT_EQ(footer_text(0, 0), "0/0  Enter: select | Del: delete | Esc: close");
}

struct PlacementCase {
  const char* name;
  panekit_x11::Monitor monitor;
  std::int32_t x;
  std::int32_t y;
};

TEST(PopupPosition, CentresHorizontallyWithAThirdOfTheFreeHeightAbove) {
  const PlacementCase cases[] = {
      {"right-hand monitor", {"R", 1920, 0, 1920, 1080, 0, 0, true}, 2580, 220},
      {"small monitor at the origin", {"S", 0, 0, 1280, 720, 0, 0, true}, 340, 100},
      {"599 wide truncates toward zero", {"N", 100, 0, 599, 1080, 0, 0, true}, 100, 220},
      {"500 wide overhangs both edges", {"T", 100, 0, 500, 1080, 0, 0, true}, 50, 220},
      {"419 high truncates toward zero", {"H", 0, 30, 1920, 419, 0, 0, true}, 660, 30},
      {"left of the origin", {"L", -1920, 0, 1920, 1080, 0, 0, true}, -1260, 220},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popup_position(c.monitor), std::make_pair(c.x, c.y)) << c.name;
  }
}

}  // namespace
