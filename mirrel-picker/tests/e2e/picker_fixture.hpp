// End-to-end fixture: a private X server, the demo daemon on a temporary socket with a log of
// every request, and the built picker with its own configuration, driven from outside.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/xvfb.hpp"
#include "x_driver/x_client.hpp"

namespace e2e {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::EnvChanges;
using test_support::ExitResult;

/// Colours of the dark theme as GetImage returns them (0xRRGGBB).
namespace rgb {
inline constexpr std::uint32_t background = 0x1e1e2e, border = 0x45475a, search_field = 0x313244,
                               selected_row = 0x45475a, cursor = 0xf5e0dc;
}

/// One history entry for the daemon's file.
struct Entry {
  std::uint64_t id;
  std::string preview;
  std::optional<std::string> source;
  bool pinned = false;
  std::string content_type = "text/plain";
};

/// `count` entries with ids 1000, 1001, ... and previews "entry 0", "entry 1", ...
std::vector<Entry> numbered_entries(std::size_t count);

class PickerTest : public ::testing::Test {
 protected:
  /// Starts a private Xvfb with `extra_args`; fails the test when it cannot.
  void start_x(std::vector<std::string> extra_args = {});
  /// Starts the demo daemon serving `entries`, and waits until it listens.
  void start_daemon(const std::vector<Entry>& entries);
  void stop_daemon();
  /// Starts the picker with the fixture's environment plus `env`, and a configuration file that
  /// names the daemon's socket (or `config_text` instead).
  void start_picker(const EnvChanges& env = {}, std::optional<std::string> config_text = std::nullopt);
  /// Waits for the popup and its first frame; fails the test when none comes.
  xcb_window_t wait_for_popup();
  /// Waits until a frame satisfying `ready` is on screen; returns the last capture.
  x_driver::Image wait_for_frame(const std::function<bool(const x_driver::Image&)>& ready);
  /// Waits for the picker to end; fails the test when it does not within `limit`.
  ExitResult wait_for_exit(std::chrono::milliseconds limit = 20s);
  /// The request lines the daemon received, in order.
  std::vector<std::string> requests() const;

  x_driver::XClient& x() { return *client_; }
  const std::string& display() const { return x_->display(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path socket_path() const { return dir_.path() / "daemon.sock"; }

  test_support::TempDir dir_;
  std::optional<test_support::Xvfb> x_;
  std::optional<x_driver::XClient> client_;
  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> picker_;
  xcb_window_t popup_ = XCB_NONE;
};

/// Row `i`'s top edge in the popup.
inline int row_top(int i) { return 54 + 30 * i; }
/// True when row `i` carries the selection highlight (sampled right of any text).
inline bool row_highlighted(const x_driver::Image& image, int i) {
  return image.rgb(585, row_top(i) + 15) == rgb::selected_row;
}
/// The x of the text cursor in the search field, or -1.
int cursor_x(const x_driver::Image& image);

}  // namespace e2e
