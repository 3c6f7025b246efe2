// Typing on other keyboard layouts: the query holds the characters printed on the keys, also
// after the layout or its group changes while the popup is open.
#include <fmt/format.h>

#include "picker_fixture.hpp"

namespace e2e {
namespace {

namespace keycode = x_driver::keycode;
const std::string kHistory = R"({"command":"history","limit":100})";

std::string select_request(std::uint64_t id) { return fmt::format(R"({{"command":"select","id":{}}})", id); }

// Each query of the cases matches one entry only; the US table's reading of the same keys
// matches another entry or none.
const std::vector<Entry> kEntries = {
    {1, "yacht", std::nullopt},  {2, "Zürich", std::nullopt}, {3, "aquarium", std::nullopt},
    {4, "qatar", std::nullopt},  {5, "привет", std::nullopt}, {6, "zz top", std::nullopt},
    {7, "zydeco", std::nullopt}, {8, "aфро", std::nullopt},   {9, "crêpe", std::nullopt},
};

class Layout : public PickerTest {
 protected:
  /// Runs setxkbmap on the test's server with `args`; fails the test when it does not succeed.
  void set_layout(std::vector<std::string> args) {
    args.insert(args.begin(), {"setxkbmap", "-display", display()});
    ChildProcess setxkbmap(args, EnvChanges{}, dir(), "setxkbmap");
    const auto result = setxkbmap.wait(20s);
    ASSERT_TRUE(result.has_value()) << "setxkbmap did not end";
    ASSERT_EQ(result->status, 0) << result->err;
  }

  /// Taps `keycode` and waits until the popup has drawn the text cursor further right.
  void type_and_wait(std::uint8_t code) {
    const int before = cursor_x(x().capture(popup_).value_or(x_driver::Image{}));
    x().tap(code);
    wait_for_frame([before](const x_driver::Image& image) { return cursor_x(image) > before; });
  }

  /// Enter, then Escape in case Enter found nothing to choose: the picker ends either way.
  std::vector<std::string> finish() {
    x().tap(keycode::enter);
    x().tap(keycode::escape);
    const ExitResult result = wait_for_exit();
    EXPECT_EQ(result.status, 0) << result.err;
    return requests();
  }
};

struct LayoutCase {
  const char* name;
  const char* layout;
  std::vector<std::uint8_t> keys;
  std::uint64_t chosen;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TypedOnLayout : public Layout, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(TypedOnLayout, TheQueryHoldsTheCharactersPrintedOnTheKeys) {
  start_x();
  set_layout({GetParam().layout});
  start_daemon(kEntries);
  // The locale's compose table, not one of the machine's user.
  start_picker(
      {{"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"XCOMPOSEFILE", std::nullopt}});
  wait_for_popup();
  for (const std::uint8_t code : GetParam().keys) x().tap(code);
  EXPECT_EQ(finish(), (std::vector<std::string>{kHistory, select_request(GetParam().chosen)}));
}

// de: the keys labelled Z and Ü, and the dead key ^ before E; fr: A and Q; ru: П, Р, И; us: Z
// twice, as the fixed table reads it.
INSTANTIATE_TEST_SUITE_P(Keys, TypedOnLayout,
                         ::testing::Values(LayoutCase{"German", "de", {29, 34}, 2},
                                           LayoutCase{"GermanDeadKey", "de", {49, 26}, 9},
                                           LayoutCase{"French", "fr", {24, 38}, 3},
                                           LayoutCase{"Russian", "ru", {42, 43, 56}, 5},
                                           LayoutCase{"Us", "us", {52, 52}, 6}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(Layout, ALayoutChangedWhileThePopupIsOpenTakesEffectAtTheNextKey) {
  start_x();
  set_layout({"us"});
  start_daemon(kEntries);
  start_picker();
  wait_for_popup();
  type_and_wait(52);  // z on us
  set_layout({"de"});
  x().tap(52);  // y on de
  EXPECT_EQ(finish(), (std::vector<std::string>{kHistory, select_request(7)}));
}

TEST_F(Layout, AGroupSwitchedWhileThePopupIsOpenTakesEffectAtTheNextKey) {
  start_x();
  set_layout({"-layout", "us,ru", "-option", "grp:caps_toggle"});
  start_daemon(kEntries);
  start_picker();
  wait_for_popup();
  type_and_wait(38);  // a in the first group
  x().tap(66);        // Caps Lock switches to the second group
  x().tap(38);        // ф
  EXPECT_EQ(finish(), (std::vector<std::string>{kHistory, select_request(8)}));
}

}  // namespace
}  // namespace e2e
