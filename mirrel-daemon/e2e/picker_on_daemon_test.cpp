// The picker on the real daemon: what xclip copied is listed, and Enter puts it back; an image
// xclip copied is drawn in its row with `[picker] thumbnails = true`, and only then.
#include <fstream>
#include <iterator>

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

// A `width` x `height` PNG of one colour, as the X driver writes its captures.
std::string one_colour_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                           std::uint32_t rgb) {
  x_driver::Image image{width, height, std::vector<std::uint32_t>(std::size_t{width} * height, rgb)};
  EXPECT_TRUE(x_driver::XClient::save_png(image, path.string()));
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pixels of `image` of colour `rgb` in the rectangle from (x0, y0) to (x1, y1), exclusive.
int pixels_of(const x_driver::Image& image, std::uint32_t rgb, int x0, int y0, int x1, int y1) {
  int found = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) found += image.rgb(x, y) == rgb ? 1 : 0;
  }
  return found;
}

// A pure red 40x30 PNG copied with xclip is recorded, its picture made by the daemon; the popup
// with `thumbnails = true` draws it in the top row, left of the text, at the row's height (26 of
// its 30 pixels, 4:3), and Escape still ends it. Without the key the same popup has no red pixel.
TEST_F(DaemonTest, AnImageRowShowsThePictureOfWhatXclipCopiedOnlyWithTheKey) {
  constexpr std::uint32_t kRed = 0xFF0000;
  start_daemon();
  xclip_copy("a text copied first");
  wait_for_newest("a text copied first");
  xclip_copy(one_colour_png(dir() / "red.png", 40, 30, kRed), "clipboard", "image/png");
  std::uint64_t image = 0;
  ASSERT_TRUE(wait_until([&] {
    const auto entries = history();
    if (entries.empty() || entries.front().content_type != "image") return false;
    image = entries.front().id;
    return true;
  }));
  // The picture is made beside the daemon's loop: asked for until it is there.
  ASSERT_TRUE(wait_until([&] {
    const auto reply = request(mirrel::ipc::protocol::Thumbnail{image});
    auto picture = mirrel::ipc::protocol::read_thumbnail(reply.data);
    return picture && *picture;
  })) << daemon_log();

  x_driver::XClient driver(display());
  ASSERT_TRUE(driver.ok());
  EnvChanges picker_env = env();
  picker_env["MIRREL_LOG"] = std::nullopt;
  // The top row, the image's: from y 54 to 84, its text beginning at x 20.
  const auto row_pixels = [&](const x_driver::Image& frame) { return pixels_of(frame, kRed, 20, 54, 80, 84); };
  for (const bool thumbnails : {true, false}) {
    SCOPED_TRACE(thumbnails ? "thumbnails = true" : "no key");
    write_config(thumbnails ? "[picker]\nthumbnails = true\n" : "");
    ChildProcess picker({MIRREL_PICKER_BINARY}, picker_env, dir(), fmt_name("picker", ++runs_));
    auto popup = driver.wait_for_window("mirrel-picker", 20s);
    ASSERT_TRUE(popup.has_value()) << "no popup appeared";
    auto frame = driver.wait_for_frame(
        *popup,
        [&](const x_driver::Image& shown) {
          return shown.rgb(300, 27) == 0x313244 && (!thumbnails || row_pixels(shown) > 0);
        },
        20s);
    ASSERT_TRUE(frame.has_value());
    const int red = pixels_of(*frame, kRed, 0, 0, static_cast<int>(frame->width), static_cast<int>(frame->height));
    if (thumbnails) {
      // The row's 30 pixels less 2 above and below, 40:30 of that wide, and nowhere else.
      EXPECT_EQ(row_pixels(*frame), 26 * 35);
      EXPECT_EQ(red, row_pixels(*frame));
      EXPECT_EQ(pixels_of(*frame, kRed, 20, 56, 55, 82), 26 * 35) << "from (20, 56) to (55, 82)";
    } else {
      EXPECT_EQ(red, 0);
    }
    driver.tap(x_driver::keycode::escape);
    auto ended = picker.wait(20s);
    ASSERT_TRUE(ended.has_value()) << "Escape did not end the picker";
    EXPECT_EQ(ended->status, 0) << ended->err;
  }
}

}  // namespace
}  // namespace daemon_e2e
