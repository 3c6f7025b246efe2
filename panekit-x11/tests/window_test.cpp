// Window creation read back from the server, release, focus and the keyboard grab retry.
#include "panekit_x11/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "test_support/xvfb.hpp"
#include "x11_test_util.hpp"

namespace panekit_x11 {
namespace {

using testing::connect_to;
using testing::make_window;
using testing::next_sequence;
using testing::round_trip;

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;

  std::vector<std::uint32_t> words() const {
    std::vector<std::uint32_t> out(bytes.size() / 4);
    std::copy_n(bytes.data(), out.size() * 4, reinterpret_cast<char*>(out.data()));
    return out;
  }
};

Property read_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  if (!reply) return {};
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return {reply->type, reply->format,
          std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())))};
}

std::vector<xcb_atom_t> list_properties(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_list_properties_reply_t> reply(xcb_list_properties_reply(c, xcb_list_properties(c, window), nullptr));
  if (!reply) return {};
  const xcb_atom_t* atoms = xcb_list_properties_atoms(reply.get());
  std::vector<xcb_atom_t> out(atoms, atoms + xcb_list_properties_atoms_length(reply.get()));
  std::sort(out.begin(), out.end());
  return out;
}

Reply<xcb_get_window_attributes_reply_t> attributes(xcb_connection_t* c, xcb_window_t window) {
  return Reply<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
}

Reply<xcb_get_geometry_reply_t> geometry(xcb_connection_t* c, xcb_window_t window) {
  return Reply<xcb_get_geometry_reply_t>(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
}

// The X errors the server reported so far on `conn` (each as its error code).
std::vector<int> pending_errors(const Connection& conn) {
  round_trip(conn.conn());
  std::vector<int> codes;
  for (;;) {
    auto event = conn.poll_event();
    if (!event || !*event) return codes;
    if ((**event)->response_type == 0)
      codes.push_back(reinterpret_cast<xcb_generic_error_t*>(event->value().get())->error_code);
  }
}

TEST(WindowCreate, ArgbWindowGetsTheDepth32VisualAndItsOwnColormap) {
  Connection conn = connect_to(test_support::shared_display());
  test_support::LogCapture logs;
  Window window = make_window(conn, {.title = "mirrel", .width = 600, .height = 420, .argb = true});
  xcb_connection_t* c = conn.conn();

  EXPECT_EQ(window.depth(), 32);
  ASSERT_TRUE(window.colormap().has_value());
  EXPECT_NE(window.visual(), conn.screen().root_visual);
  auto attrs = attributes(c, window.id());
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->visual, window.visual());
  EXPECT_EQ(attrs->colormap, *window.colormap());
  auto geo = geometry(c, window.id());
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->depth, 32);
  // A depth-32 child of a depth-24 root without border pixel and colormap would be BadMatch.
  EXPECT_EQ(pending_errors(window.conn()), std::vector<int>{});
  EXPECT_TRUE(logs.records().empty());
}

TEST(WindowCreate, SendsTheFixedAttributesCentresOnTheScreenAndMaps) {
  Connection conn = connect_to(test_support::shared_display());
  Window window = make_window(conn, {.width = 600, .height = 420});
  xcb_connection_t* c = conn.conn();

  EXPECT_EQ(window.x(), 660);
  EXPECT_EQ(window.y(), 330);
  EXPECT_EQ(window.depth(), conn.screen().root_depth);
  EXPECT_EQ(window.visual(), conn.screen().root_visual);
  EXPECT_FALSE(window.colormap().has_value());

  auto attrs = attributes(c, window.id());
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->override_redirect, 1);
  EXPECT_EQ(attrs->your_event_mask, 0x22807Fu);
  EXPECT_EQ(attrs->map_state, XCB_MAP_STATE_VIEWABLE);
  EXPECT_EQ(attrs->_class, XCB_WINDOW_CLASS_INPUT_OUTPUT);
  auto geo = geometry(c, window.id());
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->x, 660);
  EXPECT_EQ(geo->y, 330);
  EXPECT_EQ(geo->width, 600);
  EXPECT_EQ(geo->height, 420);
  EXPECT_EQ(geo->border_width, 0);
}

TEST(WindowCreate, HonoursPositionBorderOverrideRedirectAndMapFlag) {
  Connection conn = connect_to(test_support::shared_display());
  Window window = make_window(conn, {.background = 0x123456,
                                     .position = std::pair{-20, 35},
                                     .border_width = 3,
                                     .override_redirect = false,
                                     .map_on_create = false});
  xcb_connection_t* c = conn.conn();
  EXPECT_EQ(window.x(), -20);
  EXPECT_EQ(window.width(), 400u);
  EXPECT_EQ(window.height(), 300u);
  auto geo = geometry(c, window.id());
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->x, -20);
  EXPECT_EQ(geo->y, 35);
  EXPECT_EQ(geo->border_width, 3);
  auto attrs = attributes(c, window.id());
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->override_redirect, 0);
  EXPECT_EQ(attrs->map_state, XCB_MAP_STATE_UNMAPPED);

  ASSERT_TRUE(window.map().has_value());
  attrs = attributes(c, window.id());
  EXPECT_EQ(attrs->map_state, XCB_MAP_STATE_VIEWABLE);
  EXPECT_EQ(pending_errors(window.conn()), std::vector<int>{});
}

TEST(WindowCreate, WindowWiderThanTheScreenGetsANegativeOrigin) {
  Connection conn = connect_to(test_support::shared_display());
  Window window = make_window(conn, {.width = 2001, .height = 1081});
  EXPECT_EQ(window.x(), -40);  // (1920 - 2001) / 2 truncates toward zero
  EXPECT_EQ(window.y(), 0);    // (1080 - 1081) / 2 likewise
}

TEST(WindowCreate, WritesExactlyTheFiveWindowManagerProperties) {
  Connection conn = connect_to(test_support::shared_display());
  Window window = make_window(conn, {.title = "mirrel", .class_name = "abc"});
  xcb_connection_t* c = conn.conn();
  const Atoms& a = window.atoms();

  const Property wm_name = read_property(c, window.id(), XCB_ATOM_WM_NAME);
  EXPECT_EQ(wm_name.type, XCB_ATOM_STRING);
  EXPECT_EQ(wm_name.format, 8);
  EXPECT_EQ(wm_name.bytes, "mirrel");
  const Property net_name = read_property(c, window.id(), a.net_wm_name);
  EXPECT_EQ(net_name.type, a.utf8_string);
  EXPECT_EQ(net_name.format, 8);
  EXPECT_EQ(net_name.bytes, "mirrel");
  const Property wm_class = read_property(c, window.id(), XCB_ATOM_WM_CLASS);
  EXPECT_EQ(wm_class.type, XCB_ATOM_STRING);
  EXPECT_EQ(wm_class.bytes, std::string("abc\0abc\0", 8));
  const Property type = read_property(c, window.id(), a.net_wm_window_type);
  EXPECT_EQ(type.type, XCB_ATOM_ATOM);
  EXPECT_EQ(type.format, 32);
  EXPECT_EQ(type.words(), std::vector<std::uint32_t>{a.net_wm_window_type_popup_menu});
  const Property protocols = read_property(c, window.id(), a.wm_protocols);
  EXPECT_EQ(protocols.type, XCB_ATOM_ATOM);
  EXPECT_EQ(protocols.format, 32);
  EXPECT_EQ(protocols.words(), (std::vector<std::uint32_t>{a.wm_delete_window, a.wm_take_focus}));

  std::vector<xcb_atom_t> expected = {XCB_ATOM_WM_NAME, XCB_ATOM_WM_CLASS, a.net_wm_name, a.net_wm_window_type,
                                      a.wm_protocols};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list_properties(c, window.id()), expected);
}

TEST(WindowCreate, EmptyTitleIsWrittenEmptyAndEmptyClassIsNotWritten) {
  Connection conn = connect_to(test_support::shared_display());
  Window window = make_window(conn, {});
  xcb_connection_t* c = conn.conn();
  const Property wm_name = read_property(c, window.id(), XCB_ATOM_WM_NAME);
  EXPECT_EQ(wm_name.type, XCB_ATOM_STRING);
  EXPECT_EQ(wm_name.bytes, "");
  const Property net_name = read_property(c, window.id(), window.atoms().net_wm_name);
  EXPECT_EQ(net_name.type, window.atoms().utf8_string);
  EXPECT_EQ(net_name.bytes, "");
  EXPECT_EQ(read_property(c, window.id(), XCB_ATOM_WM_CLASS).type, XCB_ATOM_NONE);
  EXPECT_EQ(list_properties(c, window.id()).size(), 4u);
}

TEST(WindowCreate, WindowTypeNamesItsAtom) {
  Connection conn = connect_to(test_support::shared_display());
  auto atoms = Atoms::create(conn);
  ASSERT_TRUE(atoms.has_value());
  const std::pair<WindowType, xcb_atom_t> cases[] = {
      {WindowType::Normal, atoms->net_wm_window_type_normal},
      {WindowType::Dialog, atoms->net_wm_window_type_dialog},
      {WindowType::Utility, atoms->net_wm_window_type_utility},
      {WindowType::PopupMenu, atoms->net_wm_window_type_popup_menu},
      {WindowType::Splash, atoms->net_wm_window_type_splash},
  };
  for (const auto& [type, atom] : cases) {
    Window window = make_window(conn, {.map_on_create = false, .window_type = type});
    EXPECT_EQ(read_property(conn.conn(), window.id(), atoms->net_wm_window_type).words(),
              std::vector<std::uint32_t>{atom});
  }
}

TEST(WindowCreate, WithoutAnArgbVisualWarnsOnceAndFallsBack) {
  Connection conn = connect_to(testing::no_argb_display());
  for (const auto& depth : conn.screen().allowed_depths) {
    ASSERT_TRUE(depth.depth != 32 || depth.visuals.empty()) << "this server still offers a depth-32 visual";
  }
  {
    test_support::LogCapture logs;
    Window window = make_window(conn, {.argb = true});
    EXPECT_EQ(window.depth(), conn.screen().root_depth);
    EXPECT_EQ(window.visual(), conn.screen().root_visual);
    EXPECT_FALSE(window.colormap().has_value());
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "panekit_x11::window");
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_EQ(records[0].message, "No ARGB visual found, falling back to default");
  }
  test_support::LogCapture logs;
  Window plain = make_window(conn, {.argb = false});
  EXPECT_TRUE(logs.records().empty());
}

TEST(WindowRelease, DestroysTheWindowAndFreesItsColormap) {
  Connection conn = connect_to(test_support::shared_display());
  xcb_connection_t* c = conn.conn();
  xcb_window_t id = 0;
  xcb_colormap_t colormap = 0;
  {
    Window window = make_window(conn, {.argb = true});
    id = window.id();
    colormap = window.colormap().value();
  }
  // The release only queues its requests; the round trip inside the checks sends them.
  EXPECT_FALSE(attributes(c, id));
  auto colors = wait_reply(c, xcb_query_colors_reply, xcb_query_colors(c, colormap, 0, nullptr));
  ASSERT_FALSE(colors.has_value());
  ASSERT_NE(colors.error().source(), nullptr);
  EXPECT_EQ(colors.error().source()->code, XCB_COLORMAP);
}

TEST(WindowRelease, MovedFromWindowReleasesNothing) {
  Connection conn = connect_to(test_support::shared_display());
  std::optional<Window> first(make_window(conn, {}));
  const xcb_window_t id = first->id();
  Window second = std::move(*first);
  first.reset();
  EXPECT_EQ(second.id(), id);
  EXPECT_TRUE(attributes(conn.conn(), id));

  // Move assignment releases the window it replaces, with its colormap.
  Window third = make_window(conn, {.argb = true});
  const xcb_window_t replaced = third.id();
  const xcb_colormap_t replaced_colormap = third.colormap().value();
  third = std::move(second);
  EXPECT_FALSE(attributes(conn.conn(), replaced));
  EXPECT_TRUE(attributes(conn.conn(), id));
  EXPECT_EQ(third.id(), id);
  EXPECT_FALSE(third.colormap().has_value());
  auto colors =
      wait_reply(conn.conn(), xcb_query_colors_reply, xcb_query_colors(conn.conn(), replaced_colormap, 0, nullptr));
  ASSERT_FALSE(colors.has_value());
  EXPECT_EQ(colors.error().source()->code, XCB_COLORMAP);
}

TEST(WindowFocus, GivesTheWindowTheInputFocus) {
  Connection conn = connect_to(test_support::shared_display());
  Window window = make_window(conn, {});
  ASSERT_TRUE(window.focus().has_value());
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(conn.conn(), xcb_get_input_focus(conn.conn()), nullptr));
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->focus, window.id());
  EXPECT_EQ(focus->revert_to, XCB_INPUT_FOCUS_POINTER_ROOT);
}

// Holds the keyboard from a second client, the way a launcher's key grab does.
class HeldKeyboard {
 public:
  explicit HeldKeyboard(const std::string& display) : conn_(connect_to(display)) {
    xcb_connection_t* c = conn_.conn();
    Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, conn_.screen().root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    held_ = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
  }
  ~HeldKeyboard() {
    xcb_ungrab_keyboard(conn_.conn(), XCB_CURRENT_TIME);
    round_trip(conn_.conn());
  }
  bool held() const { return held_; }

 private:
  Connection conn_;
  bool held_ = false;
};

TEST(KeyboardGrab, ZeroAttemptsFailsWithoutSendingAnything) {
  Connection conn = connect_to(test_support::shared_display());
  Window window = make_window(conn, {});
  const unsigned before = next_sequence(conn.conn());
  auto grabbed = window.grab_keyboard_with_retry(0, 50);
  const unsigned after = next_sequence(conn.conn());
  ASSERT_FALSE(grabbed.has_value());
  EXPECT_EQ(grabbed.error().kind(), X11ErrorKind::KeyboardGrabFailed);
  EXPECT_EQ(grabbed.error().message(), "failed to grab keyboard");
  EXPECT_EQ(after - before, 1u);
}

TEST(KeyboardGrab, FailsAfterTenRefusalsWithTenRequests) {
  // A private server: the held grab would disturb other tests of the shared one.
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  Connection conn = connect_to(server->display());
  Window window = make_window(conn, {});
  HeldKeyboard other(server->display());
  ASSERT_TRUE(other.held());

  const unsigned before = next_sequence(conn.conn());
  auto grabbed = window.grab_keyboard_with_retry(10, 5);
  const unsigned after = next_sequence(conn.conn());
  ASSERT_FALSE(grabbed.has_value());
  EXPECT_EQ(grabbed.error().kind(), X11ErrorKind::KeyboardGrabFailed);
  EXPECT_EQ(after - before - 1, 10u);
}

TEST(KeyboardGrab, SucceedsOnceFreeAndUngrabLetsOthersGrab) {
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  Connection conn = connect_to(server->display());
  Window window = make_window(conn, {});
  const unsigned before = next_sequence(conn.conn());
  auto grabbed = window.grab_keyboard_with_retry(10, 50);
  const unsigned after = next_sequence(conn.conn());
  ASSERT_TRUE(grabbed.has_value()) << grabbed.error().debug();
  EXPECT_EQ(after - before - 1, 1u);  // the first attempt succeeded
  {
    HeldKeyboard other(server->display());
    EXPECT_FALSE(other.held());
  }
  ASSERT_TRUE(window.ungrab_keyboard().has_value());
  round_trip(conn.conn());
  HeldKeyboard other(server->display());
  EXPECT_TRUE(other.held());
}

TEST(KeyboardGrab, UnmappedWindowIsRefusedEveryTime) {
  Connection conn = connect_to(test_support::shared_display());
  Window window = make_window(conn, {.map_on_create = false});
  auto grabbed = window.grab_keyboard_with_retry(2, 1);
  ASSERT_FALSE(grabbed.has_value());
  EXPECT_EQ(grabbed.error().kind(), X11ErrorKind::KeyboardGrabFailed);
}

TEST(WindowCreate, LostServerFailsWithAConnectionError) {
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  std::optional<test_support::Xvfb> running(std::move(*server));
  Connection conn = connect_to(running->display());
  running.reset();
  auto window = Window::create(conn, {});
  ASSERT_FALSE(window.has_value());
  EXPECT_TRUE(window.error().kind() == X11ErrorKind::Connection || window.error().kind() == X11ErrorKind::Reply)
      << window.error().debug();
}

}  // namespace
}  // namespace panekit_x11
