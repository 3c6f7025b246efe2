// CLIPBOARD_MANAGER already held at start-up: left to a window manager's own client (a Wayland
// compositor's X bridge), refused to anyone else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirrel_daemon/owner/clipboard_owner.hpp"
#include "owner_harness.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/xvfb.hpp"

namespace mirrel::daemon {
namespace {

using owner_testing::Requestor;

// Who holds CLIPBOARD_MANAGER when the daemon starts, and how the window manager announces itself.
enum class Holder { WindowManagerBridge, OtherClient, ClientOfAWindowManagerGone };

struct BridgeCase {
  const char* name;
  Holder holder;
  bool accepted;
};

void set_window_property(Requestor& client, xcb_window_t on, xcb_atom_t property, xcb_window_t value) {
  xcb_change_property(client.conn(), XCB_PROP_MODE_REPLACE, on, property, XCB_ATOM_WINDOW, 32, 1, &value);
}

xcb_window_t make_window(Requestor& client) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client.conn())).data;
  const xcb_window_t window = xcb_generate_id(client.conn());
  xcb_create_window(client.conn(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  return window;
}

class WindowManagerBridgeTest : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(WindowManagerBridgeTest, DecidesWhetherTheDaemonStarts) {
  const BridgeCase& c = GetParam();
  auto xvfb = test_support::Xvfb::start();
  ASSERT_TRUE(xvfb) << xvfb.error();
  // The window manager: a check window naming itself, named by the root; its client also owns a
  // second window, the bridge.
  Requestor wm(xvfb->display());
  Requestor other(xvfb->display());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(wm.conn())).data->root;
  const xcb_atom_t check = wm.atom("_NET_SUPPORTING_WM_CHECK");
  set_window_property(wm, root, check, wm.window());
  if (c.holder != Holder::ClientOfAWindowManagerGone) set_window_property(wm, wm.window(), check, wm.window());
  Requestor& holder = c.holder == Holder::OtherClient ? other : wm;
  const xcb_window_t bridge = make_window(holder);
  xcb_set_selection_owner(holder.conn(), bridge, holder.atom("CLIPBOARD_MANAGER"), XCB_CURRENT_TIME);
  ASSERT_EQ(holder.owner_of("CLIPBOARD_MANAGER"), bridge);

  test_support::LogCapture log;
  auto owner = ClipboardOwner::create(xvfb->display());
  ASSERT_TRUE(owner) << owner.error().debug();
  auto claimed = owner->claim_manager();
  if (c.accepted) {
    EXPECT_TRUE(claimed) << claimed.error().debug();
  } else {
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().message().find("CLIPBOARD_MANAGER"), std::string::npos) << claimed.error().message();
  }
  EXPECT_EQ(wm.owner_of("CLIPBOARD_MANAGER"), bridge) << "the holder keeps it either way";
  std::size_t infos = 0;
  for (const auto& record : log.records()) {
    if (record.level == spdlog::level::info && record.message.find("window manager") != std::string::npos) ++infos;
  }
  EXPECT_EQ(infos, c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, WindowManagerBridgeTest,
    ::testing::Values(BridgeCase{"WindowManagerBridge", Holder::WindowManagerBridge, true},
                      BridgeCase{"OtherClient", Holder::OtherClient, false},
                      BridgeCase{"ClientOfAWindowManagerGone", Holder::ClientOfAWindowManagerGone, false}),
    [](const ::testing::TestParamInfo<BridgeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace mirrel::daemon
