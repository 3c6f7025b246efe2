// Drives a running picker from outside, as a user would: waits for its popup, types keys with
// XTest and saves screenshots. Actions run in the order given.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "x_driver/x_client.hpp"

namespace {

using namespace std::chrono_literals;
using x_driver::Image;
using x_driver::XClient;

constexpr std::string_view kUsage =
    "usage: mirrel-demo-driver --display NAME [--type TEXT | --key NAME | --screenshot FILE]...\n"
    "keys: escape enter tab backspace delete up down pageup pagedown left right home end\n";

// The search field's fill in the dark theme: the first frame has been drawn once it shows.
constexpr std::uint32_t kSearchFieldRgb = 0x313244;

bool settled(XClient& client, xcb_window_t window, Image& out) {
  // A frame has settled when two captures a little apart agree.
  auto previous = client.capture(window);
  for (int i = 0; previous && i < 40; ++i) {
    std::this_thread::sleep_for(50ms);
    auto next = client.capture(window);
    if (!next) return false;
    if (next->pixels == previous->pixels) {
      out = std::move(*next);
      return true;
    }
    previous = std::move(next);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "--display") {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  XClient client(argv[2]);
  if (!client.ok()) {
    std::fprintf(stderr, "cannot connect to display %s\n", argv[2]);
    return 1;
  }
  auto window = client.wait_for_window("mirrel-picker", 10s);
  if (!window) {
    std::fputs("no picker window appeared\n", stderr);
    return 1;
  }
  auto first = client.wait_for_frame(
      *window, [](const Image& image) { return image.width > 300 && image.rgb(300, 27) == kSearchFieldRgb; }, 10s);
  if (!first || first->rgb(300, 27) != kSearchFieldRgb) {
    std::fputs("the picker drew no frame\n", stderr);
    return 1;
  }

  const std::map<std::string_view, std::uint8_t> keys = {{"escape", x_driver::keycode::escape},
                                                         {"enter", x_driver::keycode::enter},
                                                         {"tab", x_driver::keycode::tab},
                                                         {"backspace", x_driver::keycode::backspace},
                                                         {"delete", x_driver::keycode::del},
                                                         {"up", x_driver::keycode::up},
                                                         {"down", x_driver::keycode::down},
                                                         {"pageup", x_driver::keycode::page_up},
                                                         {"pagedown", x_driver::keycode::page_down},
                                                         {"left", x_driver::keycode::left},
                                                         {"right", x_driver::keycode::right},
                                                         {"home", x_driver::keycode::home},
                                                         {"end", x_driver::keycode::end}};

  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string_view action = argv[i];
    const std::string value = argv[i + 1];
    if (action == "--type") {
      client.type(value);
    } else if (action == "--key") {
      auto key = keys.find(value);
      if (key == keys.end()) {
        std::fprintf(stderr, "unknown key %s\n%s", value.c_str(), kUsage.data());
        return 2;
      }
      client.tap(key->second);
    } else if (action == "--screenshot") {
      Image image;
      if (!settled(client, *window, image) || !XClient::save_png(image, value)) {
        std::fprintf(stderr, "cannot save a screenshot to %s\n", value.c_str());
        return 1;
      }
      std::printf("%s\n", value.c_str());
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  return 0;
}
