// Typing the paste key into the window the user was in, once the chosen entry is on the clipboard.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/config/picker.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/server_keymap.hpp"

namespace mirrel_picker {

/// What `[picker]` says about pasting.
struct PasteSettings {
  mirrel::config::KeyChord key;
  mirrel::config::KeyChord terminal_key;
  std::vector<std::string> terminal_classes;

  static PasteSettings from(const mirrel::config::PickerConfig& picker) {
    return {picker.paste_key, picker.terminal_paste_key, picker.terminal_classes};
  }
};

/// The focus as GetInputFocus reported it, asked for before the popup is mapped and read after.
class FocusBefore {
 public:
  /// Sends GetInputFocus without waiting for the answer.
  static FocusBefore ask(const panekit_x11::Connection& conn);
  /// The focused window; nothing for None, PointerRoot, the root window, or no answer.
  std::optional<xcb_window_t> read(const panekit_x11::Connection& conn);

 private:
  explicit FocusBefore(xcb_get_input_focus_cookie_t cookie) : cookie_(cookie) {}
  xcb_get_input_focus_cookie_t cookie_;
};

/// Whether WM_CLASS's instance or class name is one of `classes`, compared without regard to ASCII
/// case.
bool is_terminal_class(std::string_view instance, std::string_view class_name, const std::vector<std::string>& classes);

/// Gives the focus back to `target` and types its paste key there through XTEST: the terminal key
/// when the window's WM_CLASS (its own, an ancestor's, or that of the window its
/// WM_CLIENT_LEADER names) is a terminal's, else the other. Modifier keys the user still holds
/// are released first, so the chord reaches the window as configured. Nothing is typed when the
/// window is gone or not viewable, the key has no keycode, or XTEST is missing; `keys` resolves
/// the key symbol in the current layout. Every answer from the server is awaited until
/// `deadline` at the latest. Returns what was typed, or why nothing was.
std::expected<std::string, std::string> paste_into(const panekit_x11::Connection& conn, panekit_x11::LayoutKeys& keys,
                                                   xcb_window_t target, const PasteSettings& settings,
                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace mirrel_picker
