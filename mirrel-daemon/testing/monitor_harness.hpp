// Drives a ClipboardMonitor in a bounded poll loop and collects what it reports.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "mirrel_daemon/selection/clipboard_monitor.hpp"

namespace mirrel::daemon::testing {

/// Options with limits large enough for the tests' biggest transfers.
MonitorOptions test_options();

class MonitorHarness {
 public:
  /// A monitor on the tests' shared display; throws (failing the test) when it cannot be made.
  explicit MonitorHarness(MonitorOptions options = test_options());
  MonitorHarness(const MonitorHarness&) = delete;
  MonitorHarness& operator=(const MonitorHarness&) = delete;

  ClipboardMonitor& monitor() { return *monitor_; }
  /// What the harness answers the monitor with: by default the lists below collect what it is
  /// told; a test may replace any of them at any time, or leave one empty.
  struct Hooks {
    std::function<bool(xcb_window_t)> is_own_window;
    std::function<bool(const std::optional<WindowClass>&)> ignore_owner;
    std::function<void(Capture)> on_capture;
    std::function<void(Selection, xcb_window_t owner)> on_owner_changed;
    std::function<void(Selection, xcb_window_t old_owner, xcb_timestamp_t time, bool closed_mid_read)> on_owner_gone;
  };
  Hooks hooks;

  /// Runs the loop (dispatch, poll on the fd up to the next deadline, on_deadline) until `done`
  /// holds or `limit` passes; returns whether `done` held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
  /// Runs the loop for `duration`.
  void run_for(std::chrono::milliseconds duration);
  /// Runs until `count` captures arrived in all.
  bool wait_for_captures(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::vector<Capture> captures;
  std::vector<std::pair<Selection, xcb_window_t>> owners_changed;
  std::vector<std::pair<Selection, xcb_window_t>> owners_gone;
  std::vector<xcb_timestamp_t> gone_times;  // parallel to `owners_gone`

 private:
  // Hands what the monitor asks and tells on to `hooks`.
  class Forward final : public MonitorListener {
   public:
    explicit Forward(Hooks& hooks) : hooks_(hooks) {}
    bool is_own_window(xcb_window_t window) const override;
    bool ignores_owner(const std::optional<WindowClass>& owner_class) const override;
    void on_capture(Capture capture) override;
    void on_owner_changed(Selection selection, xcb_window_t owner) override;
    void on_owner_gone(Selection selection, xcb_window_t owner, xcb_timestamp_t time, bool mid_read) override;

   private:
    Hooks& hooks_;
  };
  Forward forward_{hooks};
  std::optional<ClipboardMonitor> monitor_;
};

}  // namespace mirrel::daemon::testing
