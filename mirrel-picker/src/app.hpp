// The application object: configuration, history list state, popup and input loop.
#pragma once

#include <chrono>
#include <expected>
#include <vector>

#include <cstdint>
#include <optional>

#include "failure.hpp"
#include "history_search.hpp"
#include "list.hpp"
#include "mirrel/config/picker.hpp"
#include "mirrel/config/types.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/keyboard.hpp"
#include "ui.hpp"

namespace mirrel_picker {

class App {
 public:
  /// Start-up: loads the configuration, then the rest of the start-up sequence. Any failure
  /// ends it at once, releasing what earlier steps made.
  static std::expected<App, AnyError> create();

  /// Draws the first frame, then handles X events until Escape, Enter over an entry or the
  /// window manager's close request; then releases the keyboard and, after Enter, sends
  /// `select`. Errors of later frames, of `delete` and of the reload after it are dropped.
  std::expected<void, AnyError> run();

  /// Draws and presents the visible part of the list.
  std::expected<void, AnyError> render();

  /// Asks the daemon at `config.socket_path()` for at most 100 history entries (one blocking
  /// `history` request). The client's errors come back unchanged; a reply with `success` false
  /// or without data is an empty list; data that is not a list of entries is a JSON error.
  static std::expected<std::vector<ClipboardItem>, AnyError> fetch_history(const mirrel::config::Config& config);

  const mirrel::config::Config& config() const { return config_; }
  const ListState& list() const { return list_; }

 private:
  App(mirrel::config::Config config, std::optional<HistorySearch> search, std::vector<ClipboardItem> items,
      Popup popup)
      : config_(std::move(config)),
        search_(std::move(search)),
        list_(ListState::with_items(std::move(items))),
        popup_(std::move(popup)) {}

  /// Applies the key table to one key press, and asks the daemon again when the query changed.
  void handle_key(const panekit_x11::Key& key);
  /// The key table itself.
  void handle_list_key(const panekit_x11::Key& key);
  /// Fetches the history again; on success replaces the list and applies the query again, on
  /// failure keeps everything as it was.
  void reload_history();
  /// Moves the history search on without blocking; true when its results replaced the list.
  bool pump_search();
  /// Waits at most `timeout` for the X connection or the search's socket to have something.
  void wait_for_input(const panekit_x11::Connection& conn, std::chrono::nanoseconds timeout) const;

  // Declared first, released last: the popup (graphics context, window, connection, surfaces)
  // goes before the configuration and the lists.
  mirrel::config::Config config_;
  // Only with `[picker] search = "history"`; without it the picker sends nothing of it.
  std::optional<HistorySearch> search_;
  ListState list_;
  Popup popup_;
  bool should_quit_ = false;
  std::optional<std::uint64_t> selected_id_;
};

}  // namespace mirrel_picker
