// Requests to the daemon over its socket, timed one by one and in series, each bounded by a
// timeout so that a daemon busy for seconds yields "> N s" rather than a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace history_bench {

namespace proto = mirrel::ipc::protocol;

/// One exchange: connect, request, the whole reply read and parsed, close.
struct Timed {
  std::expected<proto::Response, mirrel::Error> reply;
  double ms = 0;
  bool timed_out = false;  // no whole reply within the timeout
};

Timed timed_request(const std::filesystem::path& socket, const proto::Command& command,
                    std::chrono::milliseconds timeout);

/// When a series stops starting requests.
struct SeriesBounds {
  int max_runs = 100;
  std::chrono::milliseconds budget{3000};   // no run starts after this long
  std::chrono::milliseconds timeout{5000};  // one request's longest wait
};

/// How a series went: the time of each answered request in milliseconds, in order.
struct Series {
  std::vector<double> ms;
  bool timed_out = false;  // the last request got no reply in time; the series ended there
  std::string failure;     // why a request failed or its reply was wrong; the series ended there
};

/// Why a reply is wrong, or nothing when it is as expected.
using ReplyCheck = std::function<std::string(const proto::Response&)>;

/// Sends `command(run)` for run 0, 1, ... one after the other within `bounds`, each reply
/// checked by `check`.
Series run_series(const std::filesystem::path& socket, const SeriesBounds& bounds,
                  const std::function<proto::Command(int)>& command, const ReplyCheck& check);

/// A check that the reply succeeded and holds `expected` entries (any number when negative).
ReplyCheck entries_check(std::int64_t expected);

/// Waits until the daemon answers `status` (it may still be busy with a request whose client
/// gave up), `limit` at most; false when it never did.
bool wait_until_answering(const std::filesystem::path& socket, std::chrono::milliseconds limit);

}  // namespace history_bench
