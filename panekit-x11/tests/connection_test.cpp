// Connecting, interning atoms, polling and the error texts, against private Xvfb servers.
#include "panekit_x11/connection.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "panekit_x11/atoms.hpp"
#include "panekit_x11/error.hpp"
#include "panekit_x11/reply.hpp"
#include "test_support/env_guard.hpp"
#include "test_support/xvfb.hpp"
#include "x11_test_util.hpp"

namespace panekit_x11 {
namespace {

using testing::connect_to;
using testing::next_sequence;

TEST(Connect, WithoutDisplayFailsToConnect) {
  test_support::EnvGuard env;
  env.set("DISPLAY", std::nullopt);
  auto conn = Connection::connect(std::nullopt);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind(), X11ErrorKind::ConnectionFailed);
  EXPECT_EQ(conn.error().message(), "failed to connect to X11 display");
  // The library's reason travels as the cause, not in the message.
  ASSERT_EQ(conn.error().causes().size(), 1u);
  EXPECT_NE(conn.error().source(), nullptr);
}

TEST(Connect, TakesTheDisplayFromTheEnvironmentWhenNoneIsGiven) {
  test_support::EnvGuard env;
  env.set("DISPLAY", test_support::shared_display());
  auto conn = Connection::connect(std::nullopt);
  ASSERT_TRUE(conn.has_value()) << conn.error().debug();
  EXPECT_EQ(conn->screen_num(), 0u);
}

TEST(Connect, ScreenMissingFromTheSetupIsInvalidScreen) {
  auto conn = Connection::connect(test_support::shared_display() + ".1");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind(), X11ErrorKind::InvalidScreen);
  EXPECT_EQ(conn.error().message(), "invalid screen number: 1");
}

TEST(Connect, CopiesTheChosenScreenFromTheSetup) {
  Connection conn = connect_to(test_support::shared_display());
  const Screen& s = conn.screen();
  EXPECT_EQ(conn.screen_num(), 0u);
  EXPECT_EQ(s.width_in_pixels, 1920);
  EXPECT_EQ(s.height_in_pixels, 1080);
  EXPECT_EQ(s.root_depth, 24);
  EXPECT_NE(s.root, 0u);
  EXPECT_NE(s.default_colormap, 0u);
  EXPECT_GT(s.width_in_millimeters, 0);

  // The root visual is listed under the root depth, and every depth's visuals came along.
  bool root_visual_found = false;
  std::size_t visuals = 0;
  for (const auto& d : s.allowed_depths) {
    visuals += d.visuals.size();
    for (const auto& v : d.visuals) {
      if (v.visual_id == s.root_visual) {
        root_visual_found = true;
        EXPECT_EQ(d.depth, s.root_depth);
        EXPECT_EQ(v.visual_class, XCB_VISUAL_CLASS_TRUE_COLOR);
        EXPECT_EQ(v.red_mask, 0xFF0000u);
      }
    }
  }
  EXPECT_TRUE(root_visual_found);
  EXPECT_GT(visuals, 1u);

  // The server agrees about the root window.
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(conn.conn(), xcb_get_geometry(conn.conn(), s.root), nullptr));
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1920);
  EXPECT_EQ(geometry->depth, 24);
}

TEST(Connect, CopyOutlivingTheOriginalKeepsTheSocketOpen) {
  std::optional<Connection> original(connect_to(test_support::shared_display()));
  Connection copy = *original;
  EXPECT_EQ(copy.conn(), original->conn());
  EXPECT_EQ(copy.screen(), original->screen());
  original.reset();
  EXPECT_EQ(xcb_connection_has_error(copy.conn()), 0);
  auto atom = copy.intern_atom("WM_NAME", true);
  ASSERT_TRUE(atom.has_value()) << atom.error().debug();
  EXPECT_EQ(*atom, XCB_ATOM_WM_NAME);
}

TEST(Connection, PollWithNothingQueuedReturnsNothing) {
  Connection conn = connect_to(test_support::shared_display());
  testing::drain_events(conn);
  auto event = conn.poll_event();
  ASSERT_TRUE(event.has_value()) << event.error().debug();
  EXPECT_FALSE(event->has_value());
}

TEST(Connection, WaitReadableWakesForWaitingDataAndOtherwiseTimesOut) {
  Connection conn = connect_to(test_support::shared_display());
  testing::drain_events(conn);
  EXPECT_FALSE(conn.wait_readable(std::chrono::milliseconds(1)));
  EXPECT_FALSE(conn.wait_readable(std::chrono::milliseconds(-5)));

  // A reply still unread on the socket makes it readable; the bound only guards a broken test.
  auto cookie = xcb_get_input_focus(conn.conn());
  ASSERT_TRUE(conn.flush().has_value());
  EXPECT_TRUE(conn.wait_readable(std::chrono::seconds(30)));
  xcb_discard_reply(conn.conn(), cookie.sequence);
}

TEST(Connection, GeneratesDistinctIdsAndFlushes) {
  Connection conn = connect_to(test_support::shared_display());
  std::set<std::uint32_t> ids;
  for (int i = 0; i < 100; ++i) {
    auto id = conn.generate_id();
    ASSERT_TRUE(id.has_value()) << id.error().debug();
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_TRUE(conn.flush().has_value());
}

TEST(Connection, ARoundTripReturnsOnlyOnceTheServerHandledWhatWasQueued) {
  Connection writer = connect_to(test_support::shared_display());
  Connection reader = connect_to(test_support::shared_display());
  const xcb_window_t root = writer.screen().root;
  auto atom = writer.intern_atom("PANEKIT_ROUND_TRIP_TEST", false);
  ASSERT_TRUE(atom.has_value()) << atom.error().debug();
  const std::string value = "queued, not flushed";
  xcb_change_property(writer.conn(), XCB_PROP_MODE_REPLACE, root, *atom, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(value.size()), value.data());
  ASSERT_TRUE(writer.round_trip().has_value());

  // Another client asks only now: the change must already have taken effect on the server.
  auto reply = panekit_x11::wait_reply(reader.conn(), xcb_get_property_reply,
                                       xcb_get_property(reader.conn(), 0, root, *atom, XCB_ATOM_STRING, 0, 64));
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply->get()));
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply->get()))), value);
  xcb_delete_property(writer.conn(), root, *atom);
  ASSERT_TRUE(writer.round_trip().has_value());
}

TEST(Connection, LostServerIsAConnectionErrorEverywhere) {
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  std::optional<test_support::Xvfb> running(std::move(*server));
  Connection conn = connect_to(running->display());
  running.reset();  // terminates the server and waits for it

  // The closed socket wakes a waiting loop, whose next poll then reports the loss.
  EXPECT_TRUE(conn.wait_readable(std::chrono::seconds(30)));
  // The first poll reads end-of-file and marks the connection broken.
  auto event = conn.poll_event();
  ASSERT_FALSE(event.has_value());
  EXPECT_EQ(event.error().kind(), X11ErrorKind::Connection);
  EXPECT_EQ(event.error().message().rfind("X11 connection error: ", 0), 0u);

  auto atom = conn.intern_atom("WM_NAME", false);
  ASSERT_FALSE(atom.has_value());
  EXPECT_EQ(atom.error().kind(), X11ErrorKind::Connection);
  auto flushed = conn.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().kind(), X11ErrorKind::Connection);
  auto synced = conn.round_trip();
  ASSERT_FALSE(synced.has_value());
  EXPECT_EQ(synced.error().kind(), X11ErrorKind::Reply);
  auto id = conn.generate_id();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().kind(), X11ErrorKind::ReplyOrId);
  auto atoms = Atoms::create(conn);
  ASSERT_FALSE(atoms.has_value());
  EXPECT_EQ(atoms.error().kind(), X11ErrorKind::Connection);
}

TEST(InternAtom, OnlyIfExistsOnAnUnknownNameIsAtomNotFoundUntilCreated) {
  Connection conn = connect_to(test_support::shared_display());
  const std::string name = "PANEKIT_TEST_ATOM_" + std::to_string(getpid());
  auto missing = conn.intern_atom(name, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), X11ErrorKind::AtomNotFound);
  EXPECT_EQ(missing.error().message(), "atom not found: " + name);

  auto created = conn.intern_atom(name, false);
  ASSERT_TRUE(created.has_value()) << created.error().debug();
  EXPECT_NE(*created, XCB_ATOM_NONE);
  auto found = conn.intern_atom(name, true);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, *created);
}

TEST(InternAtom, NameTooLongForTheRequestIsRefusedWithoutBreakingTheConnection) {
  Connection conn = connect_to(test_support::shared_display());
  const std::string too_long(65536, 'A');
  auto atom = conn.intern_atom(too_long, false);
  ASSERT_FALSE(atom.has_value());
  EXPECT_EQ(atom.error().kind(), X11ErrorKind::Connection);
  EXPECT_EQ(xcb_connection_has_error(conn.conn()), 0);
  // The longest name that fits is interned as it is.
  const std::string longest(65535, 'B');
  auto fits = conn.intern_atom(longest, false);
  ASSERT_TRUE(fits.has_value()) << fits.error().debug();
  Reply<xcb_get_atom_name_reply_t> name(
      xcb_get_atom_name_reply(conn.conn(), xcb_get_atom_name(conn.conn(), *fits), nullptr));
  ASSERT_TRUE(name);
  EXPECT_EQ(xcb_get_atom_name_name_length(name.get()), 65535);
}

TEST(InternAtom, PredefinedNamesGiveTheirFixedIds) {
  Connection conn = connect_to(test_support::shared_display());
  EXPECT_EQ(conn.intern_atom("STRING", true).value(), XCB_ATOM_STRING);
  EXPECT_EQ(conn.intern_atom("ATOM", true).value(), XCB_ATOM_ATOM);
  EXPECT_EQ(conn.intern_atom("WM_CLASS", true).value(), XCB_ATOM_WM_CLASS);
}

TEST(Atoms, InternsThirtyNamesInTableOrderOneRequestEach) {
  Connection conn = connect_to(test_support::shared_display());
  const unsigned before = next_sequence(conn.conn());
  auto atoms = Atoms::create(conn);
  const unsigned after = next_sequence(conn.conn());
  ASSERT_TRUE(atoms.has_value()) << atoms.error().debug();
  EXPECT_EQ(after - before - 1, 30u);

  // Field i holds the atom of name i.
  const xcb_atom_t* fields = &atoms->wm_protocols;
  static_assert(sizeof(Atoms) == 30 * sizeof(xcb_atom_t));
  std::set<xcb_atom_t> distinct;
  for (std::size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(fields[i], conn.intern_atom(atom_names[i], true).value()) << atom_names[i];
    distinct.insert(fields[i]);
  }
  EXPECT_EQ(distinct.size(), 30u);
  EXPECT_EQ(atoms->wm_name, XCB_ATOM_WM_NAME);
  EXPECT_EQ(atoms->string, XCB_ATOM_STRING);
  EXPECT_EQ(atoms->window, XCB_ATOM_WINDOW);
}

TEST(Atoms, InterningTwiceGivesTheSameIds) {
  Connection first = connect_to(test_support::shared_display());
  Connection second = connect_to(test_support::shared_display());
  auto a = Atoms::create(first);
  auto b = Atoms::create(first);
  auto c = Atoms::create(second);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
}

TEST(X11Error, TextsAndDebugFormsOfEveryVariant) {
  const XcbError conn_error = XcbError::connection(XCB_CONN_ERROR);
  struct Case {
    X11Error error;
    X11ErrorKind kind;
    std::string message;
    std::string debug;
    std::size_t causes;
  };
  const Case cases[] = {
      {X11Error::connection_failed(conn_error), X11ErrorKind::ConnectionFailed, "failed to connect to X11 display",
       "ConnectionFailed(Connection(1))", 1},
      {X11Error::connection(conn_error), X11ErrorKind::Connection,
       "X11 connection error: socket, pipe or other stream error", "Connection(Connection(1))", 1},
      {X11Error::reply(conn_error), X11ErrorKind::Reply, "X11 reply error: socket, pipe or other stream error",
       "Reply(Connection(1))", 1},
      {X11Error::reply_or_id(XcbError::ids_exhausted()), X11ErrorKind::ReplyOrId,
       "X11 reply or ID error: resource ids exhausted", "ReplyOrId(IdsExhausted)", 1},
      {X11Error::no_screens(), X11ErrorKind::NoScreens, "no screens available", "NoScreens", 0},
      {X11Error::invalid_screen(1), X11ErrorKind::InvalidScreen, "invalid screen number: 1", "InvalidScreen(1)", 0},
      {X11Error::window_creation_failed(), X11ErrorKind::WindowCreationFailed, "failed to create window",
       "WindowCreationFailed", 0},
      {X11Error::colormap_creation_failed(), X11ErrorKind::ColormapCreationFailed, "failed to create colormap",
       "ColormapCreationFailed", 0},
      {X11Error::no_visual(32), X11ErrorKind::NoVisual, "no visual found with depth 32", "NoVisual(32)", 0},
      {X11Error::keyboard_grab_failed(), X11ErrorKind::KeyboardGrabFailed, "failed to grab keyboard",
       "KeyboardGrabFailed", 0},
      {X11Error::pointer_grab_failed(), X11ErrorKind::PointerGrabFailed, "failed to grab pointer", "PointerGrabFailed",
       0},
      {X11Error::randr_not_available(), X11ErrorKind::RandRNotAvailable, "RandR extension not available",
       "RandRNotAvailable", 0},
      {X11Error::atom_not_found("FOO"), X11ErrorKind::AtomNotFound, "atom not found: FOO", "AtomNotFound(\"FOO\")", 0},
      {X11Error::xkb_not_available(), X11ErrorKind::XkbNotAvailable, "XKB extension not available", "XkbNotAvailable",
       0},
      {X11Error::keymap_unreadable(), X11ErrorKind::KeymapUnreadable, "cannot read the keyboard mapping",
       "KeymapUnreadable", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.causes().size(), c.causes);
  }
}

TEST(X11Error, ProtocolErrorNamesTheErrorRequestAndResource) {
  xcb_generic_error_t raw{};
  raw.error_code = XCB_WINDOW;  // BadWindow
  raw.major_code = 4;
  raw.resource_id = 0x400001;
  auto error = X11Error::reply(XcbError::protocol(raw));
  EXPECT_EQ(error.message(), "X11 reply error: X protocol error BadWindow (3) in request 4.0 for resource 0x400001");
  ASSERT_EQ(error.causes().size(), 1u);
  EXPECT_EQ(error.causes()[0], "X protocol error BadWindow (3) in request 4.0 for resource 0x400001");
}

}  // namespace
}  // namespace panekit_x11
