// The popup's requests with image rows listed: without `[picker] thumbnails` exactly those it
// always sent; with it, one `thumbnail` per image row on screen after the first frame, in row
// order, and a daemon that does not know the request leaves text-only rows that still work.
#include <fmt/format.h>

#include <thread>

#include "picker_fixture.hpp"

namespace e2e {
namespace {

const std::string kHistory = R"({"command":"history","limit":100})";

std::string select_request(std::uint64_t id) { return fmt::format(R"({{"command":"select","id":{}}})", id); }
std::string thumbnail_request(std::uint64_t id) { return fmt::format(R"({{"command":"thumbnail","id":{}}})", id); }

// Twelve entries, 1000 to 1011; 1001, 1003 and 1011 (off screen) are images.
std::vector<Entry> with_images() {
  auto entries = numbered_entries(12);
  for (std::size_t i : {1, 3, 11}) {
    entries[i].preview = "image/png 40x30, 1 KiB";
    entries[i].content_type = "image";
  }
  return entries;
}

class Pictures : public PickerTest {
 protected:
  void choose_second(std::optional<std::string> picker_table) {
    start_x();
    start_daemon(with_images());
    std::string config = fmt::format("[daemon]\nsocket_path = \"{}\"\n", socket_path().string());
    if (picker_table) config += *picker_table;
    start_picker({}, config);
    wait_for_popup();
  }
};

TEST_F(Pictures, WithoutTheKeyTheRequestsAreExactlyTheOnesAlwaysSent) {
  choose_second(std::nullopt);
  x().tap(x_driver::keycode::down);
  x().tap(x_driver::keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(requests(), (std::vector<std::string>{kHistory, select_request(1001)}));
}

TEST_F(Pictures, WithTheKeyEachImageRowOnScreenIsAskedForOnceAndTheKeysStillWork) {
  choose_second("[picker]\nthumbnails = true\n");
  const std::vector<std::string> asked = {kHistory, thumbnail_request(1001), thumbnail_request(1003)};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (requests().size() < asked.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(requests(), asked);
  x().tap(x_driver::keycode::down);
  x().tap(x_driver::keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "") << "a refused picture is a debug record only";
  auto expected = asked;
  expected.push_back(select_request(1001));
  EXPECT_EQ(requests(), expected);
}

}  // namespace
}  // namespace e2e
