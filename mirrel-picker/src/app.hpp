// The application object: configuration, history list state, popup and input loop.
#pragma once

#include <expected>
#include <vector>

#include "failure.hpp"
#include "list.hpp"
#include "mirrel/config/types.hpp"

namespace mirrel_picker {

class App {
 public:
  /// Start-up: loads the configuration, then the rest of the start-up sequence. Any failure
  /// ends it at once, releasing what earlier steps made.
  static std::expected<App, AnyError> create();

  /// Runs the picker until it is done.
  std::expected<void, AnyError> run();

  /// Asks the daemon at `config.socket_path()` for at most 100 history entries (one blocking
  /// `history` request). The client's errors come back unchanged; a reply with `success` false
  /// or without data is an empty list; data that is not a list of entries is a JSON error.
  static std::expected<std::vector<ClipboardItem>, AnyError> fetch_history(const mirrel::config::Config& config);

  const mirrel::config::Config& config() const { return config_; }
  const ListState& list() const { return list_; }

 private:
  App(mirrel::config::Config config, std::vector<ClipboardItem> items)
      : config_(std::move(config)), list_(ListState::with_items(std::move(items))) {}

  mirrel::config::Config config_;
  ListState list_;
};

}  // namespace mirrel_picker
