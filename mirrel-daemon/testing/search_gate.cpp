// Waiting for a search to reach the gate: a FIFO opened for writing without blocking succeeds
// only once its reader has it open.
#include "search_gate.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace mirrel::daemon::testing {

base::UniqueFd held_search(const std::filesystem::path& fifo) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    base::UniqueFd fd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd) return fd;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "no search reached the reader";
  return {};
}

}  // namespace mirrel::daemon::testing
