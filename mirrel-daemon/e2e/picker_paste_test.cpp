// Paste on select on the real daemon: the chosen entry is typed into the GTK text field the user
// was in, also while a modifier of the key binding is still held.
#include <xcb/xtest.h>

#include <sstream>
#include <thread>

#include "daemon_fixture.hpp"
#include "x_driver/x_client.hpp"

namespace daemon_e2e {
namespace {

// The lines "text: ..." the GTK program printed: the field's text after each change.
std::vector<std::string> field_texts(const std::string& out) {
  std::vector<std::string> texts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("text: ")) texts.push_back(line.substr(6));
  }
  return texts;
}

struct HeldCase {
  const char* name;
  std::optional<std::uint8_t> held;  // keycode held down through Enter and the paste
};

class PickerPaste : public DaemonTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(PickerPaste, TheChosenEntryIsTypedIntoTheFocusedGtkField) {
  write_config("[picker]\npaste_on_select = true\n");
  start_daemon();
  ASSERT_TRUE(request(mirrel::ipc::protocol::Copy{"older words"}).success);
  ASSERT_TRUE(request(mirrel::ipc::protocol::Copy{"newest words"}).success);

  x_driver::XClient driver(display());
  ASSERT_TRUE(driver.ok());
  ChildProcess field({"/usr/bin/python3", MIRREL_GTK_PASTE_SCRIPT, "pastetarget"}, env(), dir(), "gtk");
  const auto window = driver.wait_for_window("pastetarget", 10s);
  ASSERT_TRUE(window.has_value()) << "the GTK window did not appear";
  // No window manager runs: the test gives the window the focus, as one would.
  xcb_set_input_focus(driver.raw(), XCB_INPUT_FOCUS_PARENT, *window, XCB_CURRENT_TIME);
  driver.sync();
  ASSERT_TRUE(wait_until([&] { return field.stdout_text().find("focused") != std::string::npos; }, 10s))
      << "the GTK field did not get the focus";

  EnvChanges picker_env = env();
  picker_env["MIRREL_LOG"] = std::nullopt;
  ChildProcess picker({MIRREL_PICKER_BINARY}, picker_env, dir(), "picker");
  const auto popup = driver.wait_for_window("mirrel-picker", 20s);
  ASSERT_TRUE(popup.has_value()) << "no popup appeared";
  const auto frame = driver.wait_for_frame(
      *popup, [](const x_driver::Image& image) { return image.rgb(300, 27) == 0x313244; }, 20s);
  ASSERT_TRUE(frame.has_value());
  const auto held = GetParam().held;
  if (held) xcb_test_fake_input(driver.raw(), XCB_KEY_PRESS, *held, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  driver.tap(x_driver::keycode::down);
  driver.tap(x_driver::keycode::enter);
  const auto ended = picker.wait(20s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_TRUE(wait_until([&] { return !field_texts(field.stdout_text()).empty(); }, 10s)) << "nothing was pasted";
  // Give a stray second key the time to arrive too.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(field_texts(field.stdout_text()), std::vector<std::string>{"older words"}) << field.stdout_text();
  if (held) xcb_test_fake_input(driver.raw(), XCB_KEY_RELEASE, *held, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  driver.sync();
}

INSTANTIATE_TEST_SUITE_P(DaemonTest, PickerPaste,
                         ::testing::Values(HeldCase{"NothingHeld", std::nullopt}, HeldCase{"SuperHeld", 133},
                                           HeldCase{"AltHeld", 64}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace daemon_e2e
