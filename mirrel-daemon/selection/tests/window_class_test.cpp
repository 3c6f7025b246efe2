// WM_CLASS parsing and the walk up the window tree to the top-level that carries it.
#include "mirrel_daemon/selection/window_class.hpp"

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
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(parse_wm_class(value), expected) << ::testing::PrintToString(value);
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

// As GTK 3 owns selections: an unmapped top-level without WM_CLASS naming its program's leader.
TEST_F(FindWindowClass, FallsBackToTheClientLeaderThenToATopLevelOfTheSameProcess) {
  const xcb_window_t leader = client_.make_classed_window("gedit", "Gedit");
  const xcb_window_t owner = client_.make_window();
  client_.set_cardinal(owner, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW, leader);
  EXPECT_EQ(find(owner), (WindowClass{"gedit", "Gedit"}));

  // A leader without a class, or none at all: a top-level window of the same _NET_WM_PID.
  const xcb_window_t other = client_.make_classed_window("other", "Other");
  client_.set_cardinal(other, "_NET_WM_PID", XCB_ATOM_CARDINAL, 4242);
  const xcb_window_t main = client_.make_classed_window("tool", "Tool");
  client_.set_cardinal(main, "_NET_WM_PID", XCB_ATOM_CARDINAL, 4343);
  const xcb_window_t bare_leader = client_.make_window();
  client_.set_cardinal(bare_leader, "_NET_WM_PID", XCB_ATOM_CARDINAL, 4343);
  const xcb_window_t led = client_.make_window();
  client_.set_cardinal(led, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW, bare_leader);
  EXPECT_EQ(find(led), (WindowClass{"tool", "Tool"}));
  const xcb_window_t with_pid = client_.make_window();
  client_.set_cardinal(with_pid, "_NET_WM_PID", XCB_ATOM_CARDINAL, 4242);
  EXPECT_EQ(find(with_pid), (WindowClass{"other", "Other"}));

  // A leader that names itself, a gone window or no process found: nothing, and no endless walk.
  const xcb_window_t selfish = client_.make_window();
  client_.set_cardinal(selfish, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW, selfish);
  client_.set_cardinal(selfish, "_NET_WM_PID", XCB_ATOM_CARDINAL, 99999);
  EXPECT_EQ(find(selfish), std::nullopt);
  const xcb_window_t lost = client_.make_window();
  client_.set_cardinal(lost, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW, 0x7fff0002);
  EXPECT_EQ(find(lost), std::nullopt);
}

TEST_F(FindWindowClass, IsNothingForAnUnclassedTreeOrAWindowThatIsGone) {
  const xcb_window_t bare = client_.make_window();
  EXPECT_EQ(find(bare), std::nullopt);
  EXPECT_EQ(find(0x7fff0001), std::nullopt);
  EXPECT_EQ(find(XCB_NONE), std::nullopt);
}

}  // namespace
}  // namespace mirrel::daemon
