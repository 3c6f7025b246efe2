// The bytes every selection conversion in flight may hold together, so that many owners sending
// large values at once (or pastes piling up on a slow one) cannot grow the daemon without bound.
#pragma once

#include <algorithm>
#include <cstdint>

namespace mirrel::daemon {

class ConversionBudget {
 public:
  explicit ConversionBudget(std::uint64_t limit) : limit_(limit) {}
  ConversionBudget(const ConversionBudget&) = delete;
  ConversionBudget& operator=(const ConversionBudget&) = delete;

  /// Takes `bytes` from the budget; false, taking nothing, when they do not fit.
  bool take(std::uint64_t bytes) {
    if (bytes > available()) return false;
    used_ += bytes;
    return true;
  }
  void give_back(std::uint64_t bytes) { used_ -= std::min(bytes, used_); }
  std::uint64_t available() const { return used_ >= limit_ ? 0 : limit_ - used_; }
  std::uint64_t used() const { return used_; }
  /// A new limit (after a reload); what is held already stays held until given back.
  void set_limit(std::uint64_t limit) { limit_ = limit; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

}  // namespace mirrel::daemon
