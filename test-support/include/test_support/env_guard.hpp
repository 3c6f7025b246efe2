// Sets or unsets environment variables for the life of a scope, then restores them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();

  /// Sets `name` to `value`, or unsets it when `value` is empty-optional.
  EnvGuard& set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace test_support
