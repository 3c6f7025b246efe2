// The application object: configuration, history list state, popup and input loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "delete_and_reload.hpp"
#include "failure.hpp"
#include "history_search.hpp"
#include "list.hpp"
#include "mirrel/config/picker.hpp"
#include "mirrel/config/types.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/keyboard.hpp"
#include "panekit_x11/server_keymap.hpp"
#include "paste.hpp"
#include "row_pictures.hpp"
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
  App(mirrel::config::Config config, std::optional<HistorySearch> search, std::vector<ClipboardItem> items, Popup popup)
      : config_(std::move(config)),
        search_(std::move(search)),
        list_(ListState::with_items(std::move(items))),
        popup_(std::move(popup)),
        deletes_(config_.socket_path()) {}

  /// Escape at once; any other key waits behind a deletion under way and the keys before it,
  /// so that it acts on the list the deletion's reload gives.
  void take_key(const panekit_x11::Key& key);
  /// Applies the key table to one key press, and asks the daemon again when the query changed.
  void handle_key(const panekit_x11::Key& key);
  /// Moves a deletion on without blocking; once its reload has ended, shows the outcome and
  /// applies the keys that waited. True when the list changed.
  bool pump_deletes();
  /// After a successful `select`: the paste key into the window that had the focus.
  void paste(panekit_x11::LayoutKeys& keys);
  /// The key table itself.
  void handle_list_key(const panekit_x11::Key& key);
  /// Moves the history search on without blocking; true when its results replaced the list.
  bool pump_search();
  /// Moves the pictures' requests on without blocking; true when a picture came.
  bool pump_pictures();
  /// Waits at most `timeout` for the X connection or a request's socket to have something.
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
  DeleteAndReload deletes_;
  // Keys pressed while a deletion is under way, in order; bounded, later ones are dropped.
  std::vector<panekit_x11::Key> waiting_keys_;
  // Only with `[picker] paste_on_select = true`.
  struct Paste {
    PasteSettings settings;
    std::optional<xcb_window_t> target;
  };
  std::optional<Paste> paste_;
  // Only with `[picker] thumbnails = true`; without it the picker asks for no picture.
  std::optional<RowPictures> pictures_;
};

}  // namespace mirrel_picker
