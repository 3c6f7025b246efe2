// The harness's one clock: CLOCK_MONOTONIC in nanoseconds.
#pragma once

#include <time.h>

#include <cstdint>

namespace clipboard_bench {

/// Nanoseconds on CLOCK_MONOTONIC.
inline std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

/// Milliseconds from `from` to `to`.
inline double ms_between(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }

/// `ms` milliseconds as nanoseconds.
constexpr std::int64_t ms(std::int64_t value) { return value * 1'000'000; }

}  // namespace clipboard_bench
