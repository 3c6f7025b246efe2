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

  auto ended = pick_second_entry();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_EQ(xclip_paste(), "copied first");
  EXPECT_EQ(history().front().preview, "copied first");
}

// With `[picker] search = "history"` the picker finds, through the daemon's search, an entry
// older than the 100 it loaded; the daemon itself takes the same file and ignores the table.
TEST_F(DaemonTest, ThePickerSearchingTheHistoryFindsAnEntryOlderThanItsHundred) {
  write_config("[picker]\nsearch = \"history\"\n");
  start_daemon();
  // The oldest entry alone holds the word; none of the others holds a "q" at all.
  const std::string oldest = "the quokka entry, copied first";
  ASSERT_TRUE(request(mirrel::ipc::protocol::Copy{oldest}).success);
  for (int i = 1; i < 150; ++i) {
    ASSERT_TRUE(request(mirrel::ipc::protocol::Copy{"copied text number " + std::to_string(i)}).success) << i;
  }
  ASSERT_EQ(history().size(), 150u);

  x_driver::XClient driver(display());
  ASSERT_TRUE(driver.ok());
  EnvChanges picker_env = env();
  picker_env["MIRREL_LOG"] = std::nullopt;
  ChildProcess picker({MIRREL_PICKER_BINARY}, picker_env, dir(), "picker");
  auto popup = driver.wait_for_window("mirrel-picker", 20s);
  ASSERT_TRUE(popup.has_value()) << "no popup appeared";
  auto frame = driver.wait_for_frame(
      *popup, [](const x_driver::Image& image) { return image.rgb(300, 27) == 0x313244; }, 20s);
  ASSERT_TRUE(frame.has_value());
  // Among the 100 loaded entries nothing matches, so Enter does nothing until the daemon's
  // results are listed; it is pressed until the picker ends.
  driver.type("quokka");
  std::optional<ExitResult> ended;
  for (int i = 0; i < 80 && !ended; ++i) {
    driver.tap(x_driver::keycode::enter);
    ended = picker.wait(250ms);
  }
  ASSERT_TRUE(ended.has_value()) << "Enter never chose the searched entry";
  EXPECT_EQ(ended->status, 0) << ended->err;
  EXPECT_EQ(ended->out.find("mirrel_picker::search"), std::string::npos) << ended->out;
  EXPECT_TRUE(wait_for_paste(oldest));
  EXPECT_EQ(history().front().preview, oldest);
}

}  // namespace
}  // namespace daemon_e2e
