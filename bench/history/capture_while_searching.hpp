// A copy made by a real X client (xclip) while another client keeps the daemon searching: how
// long until the copy shows in `history`.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace history_bench {

struct CaptureBounds {
  int attempts = 5;
  std::chrono::milliseconds deadline{10000};  // per copy, from starting xclip
};

struct Capture {
  std::vector<double> ms;           // per copy: xclip started until `history` showed it
  bool timed_out = false;           // a copy not shown by the deadline; no more were made
  std::string failure;              // xclip or a request failed
  double longest_history_ms = 0;    // the longest wait for a `history` reply among the polls
  bool longest_unanswered = false;  // that wait ended with no reply (it would have been longer)
  int searches = 0;                 // searches answered meanwhile
};

/// Starts a client that sends `search` for `query` back to back, then makes `bounds.attempts`
/// copies with `xclip -quiet` (its text written under `dir`, its environment `env`) one after
/// the other, polling `history` for each; stops the searching client and xclip before returning.
Capture capture_while_searching(const std::filesystem::path& socket, const std::filesystem::path& dir,
                                const std::vector<std::string>& env, const std::string& query,
                                const CaptureBounds& bounds);

}  // namespace history_bench
