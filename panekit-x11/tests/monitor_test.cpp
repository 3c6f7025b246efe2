// Monitor ordering and choice over plain output records, and RandR detection on Xvfb.
#include "panekit_x11/monitor.hpp"

#include <gtest/gtest.h>
#include <xcb/randr.h>

#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "test_support/xorg_dummy.hpp"
#include "test_support/xvfb.hpp"
#include "x11_test_util.hpp"

namespace panekit_x11 {
namespace {

OutputRecord lit(std::uint32_t output, std::string name, std::int16_t x, std::int16_t y, std::uint16_t w,
                 std::uint16_t h) {
  return {output, std::move(name), XCB_RANDR_CONNECTION_CONNECTED, output + 100, 520, 290, CrtcGeometry{x, y, w, h}};
}

std::vector<std::string> names(const std::vector<Monitor>& monitors) {
  std::vector<std::string> out;
  for (const auto& m : monitors) out.push_back(m.name);
  return out;
}

TEST(MonitorsFromOutputs, CopiesGeometryAndMarksThePrimaryOutput) {
  auto monitors = monitors_from_outputs({lit(7, "HDMI-1", -1280, 40, 1280, 1024)}, 7);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0], (Monitor{"HDMI-1", -1280, 40, 1280, 1024, 520, 290, true}));
  EXPECT_FALSE(monitors_from_outputs({lit(7, "HDMI-1", 0, 0, 10, 10)}, 8)[0].primary);
  EXPECT_FALSE(monitors_from_outputs({lit(7, "HDMI-1", 0, 0, 10, 10)}, std::nullopt)[0].primary);
}

TEST(MonitorsFromOutputs, OrdersPrimaryFirstThenLeftToRightKeepingRandROrderOnTies) {
  struct Case {
    const char* what;
    std::vector<OutputRecord> outputs;
    std::optional<std::uint32_t> primary;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no primary, right-hand output listed first",
       {lit(1, "right", 1920, 0, 1920, 1080), lit(2, "left", 0, 0, 1920, 1080)},
       std::nullopt,
       {"left", "right"}},
      {"right-hand output primary",
       {lit(1, "left", 0, 0, 1920, 1080), lit(2, "right", 1920, 0, 1920, 1080)},
       2,
       {"right", "left"}},
      {"negative x sorts before the origin",
       {lit(1, "origin", 0, 0, 1920, 1080), lit(2, "west", -1920, 0, 1920, 1080)},
       std::nullopt,
       {"west", "origin"}},
      {"mirrored outputs keep their RandR order and own names",
       {lit(1, "DP-1", 0, 0, 1920, 1080), lit(2, "DP-2", 0, 0, 1920, 1080), lit(3, "DP-3", -10, 0, 800, 600)},
       std::nullopt,
       {"DP-3", "DP-1", "DP-2"}},
      {"primary among three, the rest by x",
       {lit(1, "c", 3840, 0, 1920, 1080), lit(2, "b", 1920, 0, 1920, 1080), lit(3, "a", 0, 0, 1920, 1080)},
       2,
       {"b", "a", "c"}},
      {"y does not take part in the order",
       {lit(1, "low", 0, 1080, 1920, 1080), lit(2, "high", 0, 0, 1920, 1080)},
       std::nullopt,
       {"low", "high"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto monitors = monitors_from_outputs(c.outputs, c.primary);
    EXPECT_EQ(names(monitors), c.expected);
    ASSERT_FALSE(monitors.empty());
    // What the picker places its popup on.
    auto primary = first_primary(monitors);
    const Monitor& chosen = primary ? *primary : monitors.front();
    EXPECT_EQ(chosen.name, c.expected.front());
  }
}

TEST(MonitorsFromOutputs, DropsOutputsThatShowNothing) {
  OutputRecord disconnected = lit(1, "off", 0, 0, 1920, 1080);
  disconnected.connection = XCB_RANDR_CONNECTION_DISCONNECTED;
  OutputRecord unknown_state = lit(2, "unknown", 0, 0, 1920, 1080);
  unknown_state.connection = XCB_RANDR_CONNECTION_UNKNOWN;
  OutputRecord no_crtc = lit(3, "nocrtc", 0, 0, 1920, 1080);
  no_crtc.crtc = 0;
  OutputRecord crtc_failed = lit(4, "failed", 0, 0, 1920, 1080);
  crtc_failed.geometry.reset();
  const std::vector<OutputRecord> outputs = {disconnected,
                                             unknown_state,
                                             no_crtc,
                                             crtc_failed,
                                             lit(5, "zero-width", 0, 0, 0, 1080),
                                             lit(6, "zero-height", 0, 0, 1920, 0),
                                             lit(7, "shown", 100, 0, 1920, 1080)};
  EXPECT_EQ(names(monitors_from_outputs(outputs, 1)), std::vector<std::string>{"shown"});
  EXPECT_TRUE(monitors_from_outputs({}, std::nullopt).empty());
  EXPECT_FALSE(first_primary(monitors_from_outputs(outputs, 1)).has_value());
}

TEST(MonitorsFromOutputs, ReplacesInvalidUtf8InNames) {
  auto monitors = monitors_from_outputs({lit(1, std::string("DP\xFF-1"), 0, 0, 10, 10)}, std::nullopt);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].name, "DP\xEF\xBF\xBD-1");
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"HDMI-A-0", "HDMI-A-0"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀 pass through
      {"a\x80z", "a" + fffd + "z"},                                                      // lone continuation byte
      {"\xC3", fffd},                                                                    // truncated at the end
      {"\xE2\x82z", fffd + "z"},                        // truncated three-byte sequence is one replacement
      {"\xC0\xAF", fffd + fffd},                        // overlong two-byte form
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
      {"\xFF\xFE", fffd + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
}

TEST(FallbackMonitor, CoversTheScreenAndIsPrimary) {
  EXPECT_EQ(fallback_monitor(1920, 1080), (Monitor{"default", 0, 0, 1920, 1080, 0, 0, true}));
}

// RandR on a real server. Xvfb offers one output, "screen", lit at the origin with the screen size.

TEST(DetectMonitors, FindsTheXvfbOutputAndLogsTheRandRVersion) {
  Connection conn = testing::connect_to(test_support::shared_display());
  test_support::LogCapture logs;
  auto monitors = detect_monitors(conn);
  ASSERT_TRUE(monitors.has_value()) << monitors.error().debug();
  ASSERT_EQ(monitors->size(), 1u);
  const Monitor& m = monitors->front();
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.width, 1920u);
  EXPECT_EQ(m.height, 1080u);
  EXPECT_FALSE(m.name.empty());

  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "panekit_x11::monitor");
  EXPECT_EQ(records[0].level, spdlog::level::debug);
  EXPECT_EQ(records[0].message.rfind("RandR version: 1.", 0), 0u) << records[0].message;
}

TEST(PrimaryMonitor, FollowsTheOutputRandRMarksPrimary) {
  // A private server, since this changes the server's primary output.
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  Connection conn = testing::connect_to(server->display());
  xcb_connection_t* c = conn.conn();

  // Without a primary output the second detection's leftmost monitor is taken.
  auto unmarked = primary_monitor(conn);
  ASSERT_TRUE(unmarked.has_value()) << unmarked.error().debug();
  EXPECT_FALSE(unmarked->primary);
  EXPECT_EQ(unmarked->width, 1920u);

  Reply<xcb_randr_get_screen_resources_reply_t> resources(
      xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, conn.screen().root), nullptr));
  ASSERT_TRUE(resources);
  ASSERT_GE(xcb_randr_get_screen_resources_outputs_length(resources.get()), 1);
  const xcb_randr_output_t output = xcb_randr_get_screen_resources_outputs(resources.get())[0];
  xcb_randr_set_output_primary(c, conn.screen().root, output);
  testing::round_trip(c);

  auto marked = primary_monitor(conn);
  ASSERT_TRUE(marked.has_value()) << marked.error().debug();
  EXPECT_TRUE(marked->primary);
  EXPECT_EQ(marked->name, unmarked->name);
}

TEST(DetectMonitors, NoLitOutputFallsBackToTheScreenWithOneWarning) {
  // A private server, since this switches its only CRTC off.
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  Connection conn = testing::connect_to(server->display());
  xcb_connection_t* c = conn.conn();
  Reply<xcb_randr_get_screen_resources_reply_t> resources(
      xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, conn.screen().root), nullptr));
  ASSERT_TRUE(resources);
  ASSERT_GE(xcb_randr_get_screen_resources_crtcs_length(resources.get()), 1);
  const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_crtcs(resources.get())[0];
  Reply<xcb_randr_set_crtc_config_reply_t> off(xcb_randr_set_crtc_config_reply(
      c,
      xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, resources->config_timestamp, 0, 0, XCB_NONE,
                                XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
      nullptr));
  ASSERT_TRUE(off);
  ASSERT_EQ(off->status, XCB_RANDR_SET_CONFIG_SUCCESS);

  test_support::LogCapture logs;
  auto monitors = detect_monitors(conn);
  ASSERT_TRUE(monitors.has_value()) << monitors.error().debug();
  EXPECT_EQ(*monitors, std::vector<Monitor>{fallback_monitor(1920, 1080)});
  int warnings = 0;
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.target, "panekit_x11::monitor");
    if (r.level == spdlog::level::warn) {
      ++warnings;
      EXPECT_EQ(r.message, "No monitors detected via RandR, using screen dimensions");
    }
  }
  EXPECT_EQ(warnings, 1);

  auto primary = primary_monitor(conn);
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->name, "default");
}

TEST(DetectMonitors, WithoutRandRBothOperationsFailAndTheConnectionSurvives) {
  Connection conn = testing::connect_to(testing::no_randr_display());
  auto monitors = detect_monitors(conn);
  ASSERT_FALSE(monitors.has_value());
  EXPECT_EQ(monitors.error().kind(), X11ErrorKind::RandRNotAvailable);
  EXPECT_EQ(monitors.error().message(), "RandR extension not available");
  auto primary = primary_monitor(conn);
  ASSERT_FALSE(primary.has_value());
  EXPECT_EQ(primary.error().kind(), X11ErrorKind::RandRNotAvailable);

  // The shared connection is still good for everything else.
  EXPECT_EQ(xcb_connection_has_error(conn.conn()), 0);
  EXPECT_TRUE(conn.intern_atom("WM_NAME", true).has_value());
}

}  // namespace
}  // namespace panekit_x11

namespace panekit_x11 {
namespace {

// Several real outputs, on a private Xorg with the dummy video driver: its outputs DUMMY0 to
// DUMMY15 are laid out with RandR requests, the way a display settings tool would.
class DummyOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::XorgDummy::available()) {
      GTEST_SKIP() << "Xorg with the dummy video driver is not installed "
                      "(Debian: xserver-xorg-core xserver-xorg-video-dummy)";
    }
    auto server = test_support::XorgDummy::start();
    ASSERT_TRUE(server.has_value()) << server.error();
    server_.emplace(std::move(*server));
    conn_.emplace(testing::connect_to(server_->display()));
  }

  Reply<xcb_randr_get_screen_resources_reply_t> resources() {
    xcb_connection_t* c = conn_->conn();
    return Reply<xcb_randr_get_screen_resources_reply_t>(
        xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, conn_->screen().root), nullptr));
  }

  xcb_randr_output_t output(int index) {
    auto res = resources();
    return xcb_randr_get_screen_resources_outputs(res.get())[index];
  }

  // Lights DUMMY0 at x0 and DUMMY1 at x1, both 1024x768 at y 0, on a 2048x768 screen.
  void lay_out(std::int16_t x0, std::int16_t x1) {
    xcb_connection_t* c = conn_->conn();
    auto res = resources();
    ASSERT_TRUE(res);
    ASSERT_GE(xcb_randr_get_screen_resources_outputs_length(res.get()), 2);
    std::optional<xcb_randr_mode_t> mode;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_modes(res.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_modes_length(res.get()); ++i) {
      if (modes[i].width == 1024 && modes[i].height == 768) mode = modes[i].id;
    }
    ASSERT_TRUE(mode.has_value());
    const xcb_randr_output_t outputs[2] = {xcb_randr_get_screen_resources_outputs(res.get())[0],
                                           xcb_randr_get_screen_resources_outputs(res.get())[1]};
    Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_randr_add_output_mode_checked(c, outputs[1], *mode)));
    ASSERT_FALSE(error);
    error.reset(xcb_request_check(c, xcb_randr_set_screen_size_checked(c, conn_->screen().root, 2048, 768, 542, 203)));
    ASSERT_FALSE(error);

    res = resources();
    const std::int16_t xs[2] = {x0, x1};
    for (int i = 0; i < 2; ++i) {
      Reply<xcb_randr_get_output_info_reply_t> info(
          xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
      ASSERT_TRUE(info);
      ASSERT_GE(xcb_randr_get_output_info_crtcs_length(info.get()), 1);
      const xcb_randr_crtc_t crtc = xcb_randr_get_output_info_crtcs(info.get())[0];
      Reply<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
          c,
          xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, res->config_timestamp, xs[i], 0, *mode,
                                    XCB_RANDR_ROTATION_ROTATE_0, 1, &outputs[i]),
          nullptr));
      ASSERT_TRUE(set);
      ASSERT_EQ(set->status, XCB_RANDR_SET_CONFIG_SUCCESS);
    }
  }

  std::optional<test_support::XorgDummy> server_;
  std::optional<Connection> conn_;
};

TEST_F(DummyOutputs, WithoutPrimaryTheLeftOutputComesFirstAndIsChosen) {
  ASSERT_NO_FATAL_FAILURE(lay_out(1024, 0));
  // Xorg marks its first output primary on its own; clear that.
  xcb_randr_set_output_primary(conn_->conn(), conn_->screen().root, XCB_NONE);
  auto monitors = detect_monitors(*conn_);
  ASSERT_TRUE(monitors.has_value()) << monitors.error().debug();
  EXPECT_EQ(names(*monitors), (std::vector<std::string>{"DUMMY1", "DUMMY0"}));
  EXPECT_EQ(monitors->at(0).x, 0);
  EXPECT_EQ(monitors->at(1).x, 1024);
  EXPECT_EQ(monitors->at(1).width, 1024u);
  EXPECT_EQ(monitors->at(1).height, 768u);

  auto primary = primary_monitor(*conn_);
  ASSERT_TRUE(primary.has_value()) << primary.error().debug();
  EXPECT_EQ(primary->name, "DUMMY1");
  EXPECT_FALSE(primary->primary);
}

TEST_F(DummyOutputs, PrimaryOutputOnTheRightComesFirstAndIsChosen) {
  ASSERT_NO_FATAL_FAILURE(lay_out(0, 1024));
  xcb_randr_set_output_primary(conn_->conn(), conn_->screen().root, output(1));
  auto monitors = detect_monitors(*conn_);
  ASSERT_TRUE(monitors.has_value()) << monitors.error().debug();
  EXPECT_EQ(names(*monitors), (std::vector<std::string>{"DUMMY1", "DUMMY0"}));
  EXPECT_TRUE(monitors->at(0).primary);
  EXPECT_FALSE(monitors->at(1).primary);

  auto primary = primary_monitor(*conn_);
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->name, "DUMMY1");
  EXPECT_EQ(primary->x, 1024);
}

TEST_F(DummyOutputs, MirroredOutputsEachGiveAMonitorInRandROrder) {
  ASSERT_NO_FATAL_FAILURE(lay_out(0, 0));
  xcb_randr_set_output_primary(conn_->conn(), conn_->screen().root, XCB_NONE);
  auto monitors = detect_monitors(*conn_);
  ASSERT_TRUE(monitors.has_value()) << monitors.error().debug();
  EXPECT_EQ(names(*monitors), (std::vector<std::string>{"DUMMY0", "DUMMY1"}));
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ(monitors->at(0).x, monitors->at(1).x);
  EXPECT_EQ(monitors->at(0).width, monitors->at(1).width);
}

}  // namespace
}  // namespace panekit_x11
