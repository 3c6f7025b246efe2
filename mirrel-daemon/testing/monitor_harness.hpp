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
  /// What the monitor's hooks call: by default they collect into the lists below; a test may
  /// replace any of them at any time.
  MonitorHooks hooks;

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
  std::optional<ClipboardMonitor> monitor_;
};

}  // namespace mirrel::daemon::testing
