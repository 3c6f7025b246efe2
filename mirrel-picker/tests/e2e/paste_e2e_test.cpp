// Paste on select, seen from the window the user was in: which keys reach it, and that nothing
// does after Escape, a failed `select`, without a focused window, or once that window is gone.
#include <fmt/format.h>
#include <xcb/xtest.h>

#include <thread>

#include "picker_fixture.hpp"

namespace e2e {
namespace {

namespace keycode = x_driver::keycode;
constexpr std::uint8_t kV = 55, kInsert = 118, kAlt = 64, kSuper = 133;
constexpr std::uint16_t kShiftMask = 0x1, kControlMask = 0x4, kAltMask = 0x8;

struct Press {
  std::uint8_t keycode;
  std::uint16_t state;
  friend bool operator==(const Press&, const Press&) = default;
};

void PrintTo(const Press& press, std::ostream* out) {
  *out << "key " << int(press.keycode) << " state " << press.state;
}

// A window of the test's own connection that records the key presses it receives, with an
// optional WM_CLASS of its own and an optional WM_CLIENT_LEADER window that carries one.
class TargetWindow {
 public:
  TargetWindow(const std::string& display, std::optional<std::string_view> wm_class,
               std::optional<std::string_view> leader_class) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    id_ = make_window(screen, true);
    if (wm_class) set_class(id_, *wm_class);
    if (leader_class) {
      const xcb_window_t leader = make_window(screen, false);
      set_class(leader, *leader_class);
      constexpr std::string_view name = "WM_CLIENT_LEADER";
      auto* atom = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, name.size(), name.data()), nullptr);
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, atom->atom, XCB_ATOM_WINDOW, 32, 1, &leader);
      std::free(atom);
    }
    xcb_map_window(conn_, id_);
    sync();
  }
  TargetWindow(const TargetWindow&) = delete;
  TargetWindow& operator=(const TargetWindow&) = delete;
  ~TargetWindow() { xcb_disconnect(conn_); }

  xcb_window_t id() const { return id_; }
  void focus() { set_focus(id_); }
  void set_focus(xcb_window_t window) {
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
  }
  xcb_window_t root() const { return root_; }
  void destroy() {
    xcb_destroy_window(conn_, id_);
    sync();
  }
  xcb_window_t focused() {
    auto* reply = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    std::free(reply);
    return focus;
  }
  // The presses received so far (a round trip first, so all sent before have come).
  std::vector<Press> presses() {
    sync();
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        presses_.push_back({key->detail, static_cast<std::uint16_t>(key->state & 0xFF)});
      }
      std::free(event);
    }
    return presses_;
  }

 private:
  xcb_window_t make_window(const xcb_screen_t* screen, bool keys) {
    const xcb_window_t window = xcb_generate_id(conn_);
    const std::uint32_t mask = keys ? XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE : 0;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    return window;
  }
  void set_class(xcb_window_t window, std::string_view value) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
  }
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t id_ = XCB_NONE;
  std::vector<Press> presses_;
};

using namespace std::string_view_literals;

struct PasteCase {
  const char* name;
  std::optional<std::string_view> wm_class;
  std::optional<std::string_view> leader_class;
  const char* picker_keys;           // more of `[picker]`
  std::optional<std::uint8_t> held;  // held down through Enter
  std::vector<Press> expected;
};

class PasteTest : public PickerTest {
 protected:
  std::string config(std::string_view more = "") const {
    return fmt::format("[daemon]\nsocket_path = \"{}\"\n[picker]\npaste_on_select = true\n{}", socket_path().string(),
                       more);
  }
};

class Paste : public PasteTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(Paste, ThePasteKeyOfTheWindowsClassReachesIt) {
  const PasteCase& c = GetParam();
  start_x();
  start_daemon(numbered_entries(3));
  TargetWindow target(display(), c.wm_class, c.leader_class);
  target.focus();
  start_picker({}, config(c.picker_keys));
  wait_for_popup();
  if (c.held) xcb_test_fake_input(x().raw(), XCB_KEY_PRESS, *c.held, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(target.focused(), target.id());
  EXPECT_EQ(target.presses(), c.expected);
  if (c.held) xcb_test_fake_input(x().raw(), XCB_KEY_RELEASE, *c.held, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  x().sync();
}

const Press ctrl{keycode::control, 0}, shift{keycode::shift, 0};
const Press ctrl_shift{keycode::shift, kControlMask};

INSTANTIATE_TEST_SUITE_P(
    Keys, Paste,
    ::testing::Values(
        PasteCase{
            "AnyOtherWindowGetsCtrlV", "gedit\0Gedit\0"sv, std::nullopt, "", std::nullopt, {ctrl, {kV, kControlMask}}},
        PasteCase{
            "AWindowWithoutAClassGetsCtrlV", std::nullopt, std::nullopt, "", std::nullopt, {ctrl, {kV, kControlMask}}},
        PasteCase{"XtermGetsCtrlShiftV",
                  "xterm\0XTerm\0"sv,
                  std::nullopt,
                  "",
                  std::nullopt,
                  {ctrl, ctrl_shift, {kV, kControlMask | kShiftMask}}},
        PasteCase{"TheClassNameInAnotherCaseCounts",
                  "myterm\0URXVT\0"sv,
                  std::nullopt,
                  "",
                  std::nullopt,
                  {ctrl, ctrl_shift, {kV, kControlMask | kShiftMask}}},
        PasteCase{"TheLeadersClassCounts",
                  std::nullopt,
                  "kitty\0kitty\0"sv,
                  "",
                  std::nullopt,
                  {ctrl, ctrl_shift, {kV, kControlMask | kShiftMask}}},
        PasteCase{"TheWindowsOwnClassBeatsTheLeaders",
                  "gedit\0Gedit\0"sv,
                  "kitty\0kitty\0"sv,
                  "",
                  std::nullopt,
                  {ctrl, {kV, kControlMask}}},
        PasteCase{"OwnPasteKey",
                  "gedit\0Gedit\0"sv,
                  std::nullopt,
                  "paste_key = \"shift+Insert\"\n",
                  std::nullopt,
                  {shift, {kInsert, kShiftMask}}},
        PasteCase{"OwnTerminalListAndKey",
                  "gedit\0Gedit\0"sv,
                  std::nullopt,
                  "terminal_classes = [\"GEDIT\"]\nterminal_paste_key = \"ctrl+alt+v\"\n",
                  std::nullopt,
                  {ctrl, {kAlt, kControlMask}, {kV, kControlMask | kAltMask}}},
        PasteCase{"SuperHeldAtEnterIsReleasedFirst",
                  "gedit\0Gedit\0"sv,
                  std::nullopt,
                  "",
                  kSuper,
                  {ctrl, {kV, kControlMask}}},
        PasteCase{"AltHeldAtEnterIsReleasedFirst",
                  "xterm\0XTerm\0"sv,
                  std::nullopt,
                  "",
                  kAlt,
                  {ctrl, ctrl_shift, {kV, kControlMask | kShiftMask}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

enum class Ending { Escape, SelectFails, NoFocusedWindow, WindowGone, KeyOff };

struct NoPasteCase {
  const char* name;
  Ending ending;
  int status;
};

class NoPaste : public PasteTest, public ::testing::WithParamInterface<NoPasteCase> {};

TEST_P(NoPaste, NothingIsTyped) {
  const NoPasteCase& c = GetParam();
  start_x();
  start_daemon(numbered_entries(3));
  TargetWindow target(display(), "gedit\0Gedit\0"sv, std::nullopt);
  if (c.ending == Ending::NoFocusedWindow) {
    target.set_focus(XCB_INPUT_FOCUS_POINTER_ROOT);
  } else {
    target.focus();
  }
  start_picker({}, c.ending == Ending::KeyOff ? fmt::format("[daemon]\nsocket_path = \"{}\"\n", socket_path().string())
                                              : config());
  wait_for_popup();
  if (c.ending == Ending::SelectFails) stop_daemon();
  if (c.ending == Ending::WindowGone) target.destroy();
  x().tap(c.ending == Ending::Escape ? keycode::escape : keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.ending != Ending::WindowGone) {
    EXPECT_EQ(target.presses(), std::vector<Press>{});
  } else {
    EXPECT_NE(result.out.find("Nothing is pasted: the window that had the focus is gone"), std::string::npos)
        << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, NoPaste,
                         ::testing::Values(NoPasteCase{"AfterEscape", Ending::Escape, 0},
                                           NoPasteCase{"AfterAFailedSelect", Ending::SelectFails, 1},
                                           NoPasteCase{"WithoutAFocusedWindow", Ending::NoFocusedWindow, 0},
                                           NoPasteCase{"WhenTheWindowIsGone", Ending::WindowGone, 0},
                                           NoPasteCase{"WithoutTheKey", Ending::KeyOff, 0}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace e2e
