// What a drawing operation may touch and where two frames differ: too small a reach or a missed
// change would leave stale pixels on screen.
#include "frame_plan.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using mirrel_picker::Area;
using mirrel_picker::changed_area;
using mirrel_picker::DrawOp;
using mirrel_picker::overlaps;
using mirrel_picker::PlacedOp;
using mirrel_picker::reach_of;
using panekit_render::Rect;

Area box(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) { return {Rect{x, y, w, h}}; }

TEST(Reach, AWindowOutlineReachesItsEdgesAndCornersButNotItsInside) {
  const DrawOp outline{
      .kind = DrawOp::Kind::StrokeRoundedRect, .rect = Rect{0, 0, 600, 420}, .radius = 8, .line_width = 2};
  const Area reach = reach_of(outline, Rect{}, 600, 420);
  struct Probe {
    const char* name;
    Area pixel;
    bool reached;
  };
  const std::vector<Probe> probes = {
      {"top edge", box(300, 0, 1, 1), true},
      {"bottom edge", box(300, 419, 1, 1), true},
      {"left edge", box(0, 200, 1, 1), true},
      {"right edge", box(599, 200, 1, 1), true},
      {"inside the corner arc", box(8, 8, 1, 1), true},
      {"a list row", box(12, 54, 576, 30), false},
  };
  for (const Probe& p : probes) EXPECT_EQ(overlaps(reach, p.pixel), p.reached) << p.name;
}

TEST(Reach, ATextReachesItsInkAtItsPositionCutToTheSurface) {
  const DrawOp text{.kind = DrawOp::Kind::Text, .text = "x", .x = 590, .y = 100};
  EXPECT_EQ(reach_of(text, Rect{-2, 3, 30, 20}, 600, 420), box(588, 103, 12, 20));
  EXPECT_TRUE(reach_of(text, Rect{}, 600, 420).empty()) << "a text without ink touches nothing";
  const DrawOp fill{.kind = DrawOp::Kind::FillRect, .rect = Rect{10, 10, 2, 18}};
  EXPECT_EQ(reach_of(fill, Rect{}, 600, 420), box(9, 9, 4, 20));
}

PlacedOp text_at(std::string content, std::int32_t y) {
  DrawOp op{.kind = DrawOp::Kind::Text, .text = std::move(content), .x = 20, .y = y};
  return PlacedOp{op, box(20, y, 100, 20)};
}

TEST(ChangedArea, CoversTheOldAndNewReachOfEveryChangedSlotOnly) {
  const std::vector<PlacedOp> shown = {text_at("a", 0), text_at("b", 30), text_at("c", 60)};
  std::vector<PlacedOp> next = shown;
  EXPECT_EQ(changed_area(shown, next), Area{}) << "an unchanged frame draws nothing";

  next[1] = text_at("B", 35);
  EXPECT_EQ(changed_area(shown, next), (Area{Rect{20, 30, 100, 20}, Rect{20, 35, 100, 20}}));

  next[1] = shown[1];
  next[2].op.style.color.r = 0.5;  // the same text in another colour is a change too
  EXPECT_EQ(changed_area(shown, next), (Area{Rect{20, 60, 100, 20}, Rect{20, 60, 100, 20}}));
}

TEST(ChangedArea, IsAbsentWhenNothingIsShownOrTheSlotsDiffer) {
  const std::vector<PlacedOp> shown = {text_at("a", 0), text_at("b", 30)};
  EXPECT_FALSE(changed_area({}, shown).has_value());
  EXPECT_FALSE(changed_area(shown, std::vector<PlacedOp>{text_at("a", 0)}).has_value());
}

}  // namespace
