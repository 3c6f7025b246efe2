// Timing goes around the client library's own exchange, so the figures are what a client of the
// daemon waits, process start excluded.
#include "history/probe_requests.hpp"

#include <fmt/format.h>

#include <thread>

#include "clipboard/monotonic.hpp"
#include "mirrel/ipc/client.hpp"

namespace history_bench {

using clipboard_bench::ms_between;
using clipboard_bench::now_ns;

Timed timed_request(const std::filesystem::path& socket, const proto::Command& command,
                    std::chrono::milliseconds timeout) {
  mirrel::ipc::client::ClientOptions options;
  options.timeout = timeout;
  const std::int64_t started = now_ns();
  auto reply = mirrel::ipc::client::send_command_blocking(socket, command, options);
  Timed timed{std::move(reply), ms_between(started, now_ns())};
  // The client's error for a wait that ran out is an I/O error like any other: the time tells.
  timed.timed_out = !timed.reply && timed.ms >= static_cast<double>(timeout.count()) * 0.95;
  return timed;
}

Series run_series(const std::filesystem::path& socket, const SeriesBounds& bounds,
                  const std::function<proto::Command(int)>& command, const ReplyCheck& check) {
  Series series;
  const std::int64_t started = now_ns();
  const std::int64_t budget_ns = std::chrono::nanoseconds(bounds.budget).count();
  for (int run = 0; run < bounds.max_runs && (run == 0 || now_ns() - started < budget_ns); ++run) {
    Timed timed = timed_request(socket, command(run), bounds.timeout);
    if (timed.timed_out) {
      series.timed_out = true;
      break;
    }
    if (!timed.reply) {
      series.failure = timed.reply.error().message();
      break;
    }
    if (std::string wrong = check(*timed.reply); !wrong.empty()) {
      series.failure = std::move(wrong);
      break;
    }
    series.ms.push_back(timed.ms);
  }
  return series;
}

ReplyCheck entries_check(std::int64_t expected) {
  return [expected](const proto::Response& reply) -> std::string {
    if (!reply.success) return fmt::format("the daemon refused: {}", reply.error.value_or("(no error text)"));
    if (!reply.data || !reply.data->is_array()) return "the reply holds no list of entries";
    const auto given = static_cast<std::int64_t>(reply.data->size());
    if (expected >= 0 && given != expected) return fmt::format("{} entries expected, {} given", expected, given);
    return {};
  };
}

bool wait_until_answering(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto timed = timed_request(socket, proto::Status{}, std::chrono::milliseconds(2000));
    if (timed.reply && timed.reply->success) return true;
    if (!timed.timed_out) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace history_bench
