// The tests' event loop: the same shape as the daemon's, bounded in time.
#include "monitor_harness.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "test_support/xvfb.hpp"

namespace mirrel::daemon::testing {

MonitorOptions test_options() {
  MonitorOptions options;
  options.max_text_bytes = 64 * 1024 * 1024;
  options.max_image_bytes = 64 * 1024 * 1024;
  return options;
}

MonitorHarness::MonitorHarness(MonitorOptions options) {
  hooks.on_capture = [this](Capture capture) { captures.push_back(std::move(capture)); };
  hooks.on_owner_changed = [this](Selection selection, xcb_window_t owner) {
    owners_changed.emplace_back(selection, owner);
  };
  hooks.on_owner_gone = [this](Selection selection, xcb_window_t owner, xcb_timestamp_t time, bool) {
    owners_gone.emplace_back(selection, owner);
    gone_times.push_back(time);
  };
  auto monitor = ClipboardMonitor::create(test_support::shared_display(), options, &forward_);
  if (!monitor) throw std::runtime_error("cannot create the monitor: " + monitor.error().debug());
  monitor_.emplace(std::move(*monitor));
}

bool MonitorHarness::Forward::is_own_window(xcb_window_t window) const {
  return hooks_.is_own_window && hooks_.is_own_window(window);
}
bool MonitorHarness::Forward::ignores_owner(const std::optional<WindowClass>& owner_class) const {
  return hooks_.ignore_owner && hooks_.ignore_owner(owner_class);
}
void MonitorHarness::Forward::on_capture(Capture capture) {
  if (hooks_.on_capture) hooks_.on_capture(std::move(capture));
}
void MonitorHarness::Forward::on_owner_changed(Selection selection, xcb_window_t owner) {
  if (hooks_.on_owner_changed) hooks_.on_owner_changed(selection, owner);
}
void MonitorHarness::Forward::on_owner_gone(Selection selection, xcb_window_t owner, xcb_timestamp_t time,
                                            bool mid_read) {
  if (hooks_.on_owner_gone) hooks_.on_owner_gone(selection, owner, time, mid_read);
}

bool MonitorHarness::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    auto dispatched = monitor_->dispatch();
    if (!dispatched) {
      ADD_FAILURE() << "the monitor lost its connection: " << dispatched.error().debug();
      return false;
    }
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= end) return false;
    const auto deadline = monitor_->next_deadline();
    if (deadline && *deadline <= now) {
      monitor_->on_deadline(now);
      continue;
    }
    // `done` may watch another thread (a scripted owner), which does not wake the poll: look
    // again every few milliseconds.
    const auto wake = std::min({deadline.value_or(end), end, now + std::chrono::milliseconds(5)});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    pollfd p{monitor_->fd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(wait.count()));
    if (deadline && Clock::now() >= *deadline) monitor_->on_deadline(Clock::now());
  }
}

void MonitorHarness::run_for(std::chrono::milliseconds duration) {
  run_until([] { return false; }, duration);
}

bool MonitorHarness::wait_for_captures(std::size_t count, std::chrono::milliseconds limit) {
  return run_until([&] { return captures.size() >= count; }, limit);
}

}  // namespace mirrel::daemon::testing
