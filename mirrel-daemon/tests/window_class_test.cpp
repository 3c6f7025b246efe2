// WM_CLASS parsing and the walk up the window tree to the top-level that carries it.
#include "mirrel_daemon/window_class.hpp"

#include <gtest/gtest.h>

#include <string>

#include "panekit_x11/connection.hpp"
#include "scripted_owner.hpp"
#include "test_support/xvfb.hpp"

namespace mirrel::daemon {
namespace {

TEST(ParseWmClass, SplitsInstanceAndClassAndToleratesMissingParts) {
  using namespace std::string_literals;
  const std::pair<std::string, std::optional<WindowClass>> cases[] = {
      {"navigator\0firefox\0"s, WindowClass{"navigator", "firefox"}},
      {"navigator\0firefox"s, WindowClass{"navigator", "firefox"}},
      {"xterm\0XTerm\0extra\0"s, WindowClass{"xterm", "XTerm"}},
      {"lonely"s, WindowClass{"lonely", ""}},
      {"\0Class\0"s, WindowClass{"", "Class"}},
      {""s, std::nullopt},
      {"\0\0"s, std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_wm_class(value), expected) << ::testing::PrintToString(value);
}

class FindWindowClass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = panekit_x11::Connection::connect(test_support::shared_display());
    ASSERT_TRUE(conn.has_value());
    conn_.emplace(std::move(*conn));
    auto atoms = SelectionAtoms::create(*conn_);
    ASSERT_TRUE(atoms.has_value());
    atoms_ = *atoms;
  }
  std::optional<WindowClass> find(xcb_window_t window) { return find_window_class(conn_->conn(), atoms_, window); }

  std::optional<panekit_x11::Connection> conn_;
  SelectionAtoms atoms_;
  daemon::testing::ScriptedOwner client_{test_support::shared_display()};
};

TEST_F(FindWindowClass, ReadsTheWindowsOwnClassBeforeItsParents) {
  const xcb_window_t top = client_.make_classed_window("outer", "Outer");
  const xcb_window_t child = client_.make_window(top);
  client_.set_wm_class(child, "inner", "Inner");
  EXPECT_EQ(find(child), (WindowClass{"inner", "Inner"}));
}

TEST_F(FindWindowClass, WalksUpFromANestedChildToTheClassedTopLevel) {
  const xcb_window_t top = client_.make_classed_window("editor", "Editor");
  const xcb_window_t child = client_.make_window(top);
  const xcb_window_t grandchild = client_.make_window(child);
  EXPECT_EQ(find(grandchild), (WindowClass{"editor", "Editor"}));
}

TEST_F(FindWindowClass, IsNothingForAnUnclassedTreeOrAWindowThatIsGone) {
  const xcb_window_t bare = client_.make_window();
  EXPECT_EQ(find(bare), std::nullopt);
  EXPECT_EQ(find(0x7fff0001), std::nullopt);
  EXPECT_EQ(find(XCB_NONE), std::nullopt);
}

}  // namespace
}  // namespace mirrel::daemon
