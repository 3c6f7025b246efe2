// The popup's frame as the X server shows it, read back with GetImage.
#include "picker_fixture.hpp"

namespace e2e {
namespace {

namespace keycode = x_driver::keycode;

class Frame : public PickerTest {
 protected:
  void SetUp() override {
    start_x();
    start_daemon(numbered_entries(12));
    start_picker();
    wait_for_popup();
  }
  void TearDown() override {
    x().tap(keycode::escape);
    EXPECT_EQ(wait_for_exit().status, 0);
  }
};

bool any_pixel_differs(const x_driver::Image& image, int x0, int y0, int x1, int y1, std::uint32_t from) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (image.rgb(x, y) != from) return true;
    }
  }
  return false;
}

TEST_F(Frame, ShowsBorderBackgroundSearchFieldAndFirstRowHighlight) {
  const auto image = *x().capture(popup_);
  ASSERT_EQ(image.width, 600u);
  ASSERT_EQ(image.height, 420u);
  EXPECT_EQ(image.rgb(0, 210), rgb::border);      // left edge
  EXPECT_EQ(image.rgb(599, 210), rgb::border);    // right edge
  EXPECT_EQ(image.rgb(300, 0), rgb::border);      // top edge
  EXPECT_EQ(image.rgb(300, 419), rgb::border);    // bottom edge
  EXPECT_EQ(image.rgb(5, 210), rgb::background);  // inside, left of the rows
  EXPECT_EQ(image.rgb(300, 13), rgb::search_field);
  EXPECT_EQ(image.rgb(580, 38), rgb::search_field);
  EXPECT_TRUE(row_highlighted(image, 0));
  for (int row = 1; row < 10; ++row) EXPECT_FALSE(row_highlighted(image, row)) << row;
  // Nothing is drawn between the last row (ending at 354) and the footer.
  EXPECT_FALSE(any_pixel_differs(image, 20, 356, 580, 370, rgb::background));
  // The footer's text lies near the bottom, left-aligned.
  EXPECT_TRUE(any_pixel_differs(image, 20, 380, 300, 408, rgb::background));
  // The window keeps its opaque alpha: depth 32 pixels arrive unchanged.
  EXPECT_EQ(image.pixels[210 * 600 + 5] >> 24, 0xFFu);
}

TEST_F(Frame, TheHighlightFollowsDownAndUp) {
  for (int i = 0; i < 3; ++i) x().tap(keycode::down);
  auto image = wait_for_frame([](const x_driver::Image& im) { return row_highlighted(im, 3); });
  EXPECT_FALSE(row_highlighted(image, 0));
  x().tap(keycode::up);
  image = wait_for_frame([](const x_driver::Image& im) { return row_highlighted(im, 2); });
  EXPECT_FALSE(row_highlighted(image, 3));
}

TEST_F(Frame, TheCursorAdvancesWithTheQueryAndMovesWithLeftAndHome) {
  const int empty = cursor_x(*x().capture(popup_));
  ASSERT_GT(empty, 20) << "the cursor stands after the label";
  // One key at a time, each waited for, so no frame of an earlier key is taken for a later one.
  std::vector<int> positions = {empty};
  for (const char* c : {"e", "n", "t"}) {
    x().type(c);
    const int before = positions.back();
    positions.push_back(cursor_x(wait_for_frame([&](const x_driver::Image& im) { return cursor_x(im) > before; })));
  }
  x().tap(keycode::left);
  wait_for_frame([&](const x_driver::Image& im) { return cursor_x(im) == positions[2]; });
  x().tap(keycode::home);
  wait_for_frame([&](const x_driver::Image& im) { return cursor_x(im) == empty; });
  x().tap(keycode::end);
  wait_for_frame([&](const x_driver::Image& im) { return cursor_x(im) == positions[3]; });
}

}  // namespace
}  // namespace e2e
