// The application object: configuration, history list state, popup and input loop.
#pragma once

#include <expected>

#include "failure.hpp"
#include "mirrel/config/types.hpp"

namespace mirrel_picker {

class App {
 public:
  /// Start-up: loads the configuration, then the rest of the start-up sequence. Any failure
  /// ends it at once, releasing what earlier steps made.
  static std::expected<App, AnyError> create();

  /// Runs the picker until it is done.
  std::expected<void, AnyError> run();

  const mirrel::config::Config& config() const { return config_; }

 private:
  explicit App(mirrel::config::Config config) : config_(std::move(config)) {}

  mirrel::config::Config config_;
};

}  // namespace mirrel_picker
