// Which target a conversion asks for, from what the owner offers.
#include "mirrel_daemon/selection/targets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_atoms.hpp"

namespace mirrel::daemon {
namespace {

using testing::fake_atoms;

TEST(ChooseTextTarget, PrefersUtf8StringThenTextPlainUtf8ThenLatin1String) {
  const SelectionAtoms a = fake_atoms();
  const std::pair<std::vector<xcb_atom_t>, std::optional<TargetChoice>> cases[] = {
      {{a.targets, a.string, a.text_plain_utf8, a.utf8_string},
       TargetChoice{a.utf8_string, TargetEncoding::Utf8Text, {}}},
      {{a.string, a.text_plain_utf8}, TargetChoice{a.text_plain_utf8, TargetEncoding::Utf8Text, {}}},
      {{a.targets, a.string}, TargetChoice{a.string, TargetEncoding::Latin1Text, {}}},
      {{a.targets, a.text, a.text_plain, a.image_png}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [offered, expected] : cases) EXPECT_EQ(choose_text_target(offered, a), expected);
}

TEST(ChooseImageTarget, PrefersPngElseTheFirstPlainImageType) {
  const SelectionAtoms a = fake_atoms();
  const std::vector<xcb_atom_t> offered{a.targets, 100, 101, 102, a.image_png};
  EXPECT_EQ(choose_image_target(offered, {}, a), (TargetChoice{a.image_png, TargetEncoding::Image, "image/png"}));

  const std::vector<xcb_atom_t> no_png{a.targets, 100, 101, 102, 103};
  const std::vector<std::string> names{"TARGETS", "image/", "image/x bad", "image/bmp", "image/jpeg"};
  EXPECT_EQ(choose_image_target(no_png, names, a), (TargetChoice{102, TargetEncoding::Image, "image/bmp"}));

  const std::vector<std::string> no_images{"TARGETS", "text/html", "imagex/png", "IMAGE/BMP", "image/png;q=1"};
  EXPECT_EQ(choose_image_target(no_png, no_images, a), std::nullopt);
  // Names missing for the later targets (the lookup is bounded) are not guessed.
  EXPECT_EQ(choose_image_target(no_png, std::vector<std::string>{"TARGETS"}, a), std::nullopt);
}

TEST(ParseTargets, DropsNoneEntries) {
  const std::vector<std::uint32_t> values{10, 0, 11, 0};
  EXPECT_EQ(parse_targets(values), (std::vector<xcb_atom_t>{10, 11}));
}

}  // namespace
}  // namespace mirrel::daemon
