// The picker on the real daemon: what xclip copied is listed, and Enter puts it back.
#include "daemon_fixture.hpp"
#include "x_driver/x_client.hpp"

namespace daemon_e2e {
namespace {

TEST_F(DaemonTest, ThePickerListsWhatXclipCopiedAndEnterPutsItBack) {
  start_daemon();
  xclip_copy("copied first");
  wait_for_newest("copied first");
  xclip_copy("copied second");
  wait_for_newest("copied second");

  x_driver::XClient driver(display());
  ASSERT_TRUE(driver.ok());
  EnvChanges picker_env = env();
  picker_env["MIRREL_LOG"] = std::nullopt;
  ChildProcess picker({MIRREL_PICKER_BINARY}, picker_env, dir(), "picker");
  auto popup = driver.wait_for_window("mirrel-picker", 20s);
  ASSERT_TRUE(popup.has_value()) << "no popup appeared";
  // The search field's colour marks the first frame.
  auto frame = driver.wait_for_frame(*popup, [](const x_driver::Image& image) { return image.rgb(300, 27) == 0x313244; },
                                     20s);
  ASSERT_TRUE(frame.has_value());
  driver.tap(x_driver::keycode::down);
  driver.tap(x_driver::keycode::enter);
  auto ended = picker.wait(20s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_EQ(xclip_paste(), "copied first");
  EXPECT_EQ(history().front().preview, "copied first");
}

}  // namespace
}  // namespace daemon_e2e
