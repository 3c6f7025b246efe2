// The searching client runs on a thread of its own with a long timeout, so it keeps exactly one
// search queued or running at any time, as a user typing into a slow picker would.
#include "history/capture_while_searching.hpp"

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "clipboard/monotonic.hpp"
#include "clipboard/process_group.hpp"
#include "history/probe_requests.hpp"

namespace history_bench {

using clipboard_bench::ms_between;
using clipboard_bench::now_ns;
using namespace std::chrono_literals;

namespace {

// Whether one entry of a `history` reply shows `marker` in its preview.
bool shows(const proto::Response& reply, const std::string& marker) {
  if (!reply.success || !reply.data || !reply.data->is_array()) return false;
  for (const auto& entry : *reply.data) {
    const auto preview = entry.find("preview");
    if (preview != entry.end() && preview->is_string() &&
        preview->get<std::string>().find(marker) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

Capture capture_while_searching(const std::filesystem::path& socket, const std::filesystem::path& dir,
                                const std::vector<std::string>& env, const std::string& query,
                                const CaptureBounds& bounds) {
  Capture capture;
  std::atomic<int> searches{0};
  std::jthread searcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto timed = timed_request(socket, proto::Search{query, 100}, 120s);
      if (!timed.reply) break;
      ++searches;
    }
  });
  std::this_thread::sleep_for(100ms);  // the first search under way

  for (int attempt = 1; attempt <= bounds.attempts; ++attempt) {
    const std::string marker = fmt::format("xclip capture {} at {}", attempt, now_ns());
    const auto text_file = dir / fmt::format("capture-{}.txt", attempt);
    std::ofstream(text_file) << marker << " while searches run";
    const std::int64_t started = now_ns();
    auto xclip =
        clipboard_bench::ProcessGroup::start({"xclip", "-quiet", "-selection", "clipboard", "-i", text_file.string()},
                                             env, dir.string(), (dir / "xclip.log").string());
    if (!xclip) {
      capture.failure = xclip.error();
      break;
    }
    const std::int64_t deadline = started + std::chrono::nanoseconds(bounds.deadline).count();
    bool seen = false;
    while (!seen && now_ns() < deadline) {
      const auto left = std::chrono::milliseconds((deadline - now_ns()) / 1'000'000 + 1);
      auto timed = timed_request(socket, proto::History{5}, left);
      if (timed.ms > capture.longest_history_ms) {
        capture.longest_history_ms = timed.ms;
        capture.longest_unanswered = timed.timed_out;
      }
      if (timed.timed_out) break;
      if (!timed.reply) {
        capture.failure = timed.reply.error().message();
        break;
      }
      seen = shows(*timed.reply, marker);
      if (seen)
        capture.ms.push_back(ms_between(started, now_ns()));
      else
        std::this_thread::sleep_for(5ms);
    }
    xclip->stop(1000);
    if (!capture.failure.empty()) break;
    if (!seen) {
      capture.timed_out = true;
      break;
    }
  }
  searcher.request_stop();
  searcher.join();
  capture.searches = searches.load();
  return capture;
}

}  // namespace history_bench
