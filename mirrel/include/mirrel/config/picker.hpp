// The picker's own settings, the `[picker]` table, read beside the shared schema so that they
// never change what the picker accepts of the rest of the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel/config/types.hpp"

namespace mirrel::config {

/// What typing in the picker searches.
enum class PickerSearch {
  /// The entries loaded at start-up, filtered by the picker itself (the default).
  Loaded,
  /// The daemon's whole history, through its `search` request.
  History,
};

/// A key with the modifiers typed with it, written as "ctrl+shift+v": modifiers `ctrl`, `shift`,
/// `alt` and `super` in any order and case, then one key named as X names its symbol ("v",
/// "Insert"), joined by `+`.
struct KeyChord {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;

  /// The chord `text` names, or nothing when it names no key, an unknown modifier or a key name
  /// with characters no symbol name has.
  static std::optional<KeyChord> parse(std::string_view text);

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

/// The window classes that get the terminal's paste key by default: terminal emulators, which
/// keep Ctrl+V for the program they run.
std::vector<std::string> default_terminal_classes();

/// The keys of `[picker]`; default construction gives the defaults.
struct PickerConfig {
  PickerSearch search = PickerSearch::Loaded;
  /// After a successful `select`, type the paste key into the window that had the focus.
  bool paste_on_select = false;
  KeyChord paste_key{.ctrl = true, .key = "v"};
  KeyChord terminal_paste_key{.ctrl = true, .shift = true, .key = "v"};
  /// WM_CLASS names (either string, any case) of the windows that get `terminal_paste_key`.
  std::vector<std::string> terminal_classes = default_terminal_classes();
  /// Image rows show a small picture of the image, asked of the daemon after the first frame.
  bool thumbnails = false;

  /// Reads `[picker]` from configuration text. Never fails and never refuses the file: a value
  /// it does not know (of any type) leaves its key at the default and is logged once at WARN
  /// (target `mirrel::config::picker`, naming the key); text that is not TOML gives the defaults
  /// without a word, since the shared loader reports it.
  static PickerConfig parse(std::string_view text);

  friend bool operator==(const PickerConfig&, const PickerConfig&) = default;
};

/// The configuration as the picker reads it at start-up, from one read of the file.
struct PickerStartConfig {
  /// Exactly what `Config::load_default` gives.
  Config config;
  /// The file's `[picker]`; the defaults when the file is missing or discarded whole.
  PickerConfig picker;
};

/// Reads the file as `Config::load_default` does (same fall-back, same one warning), and
/// `[picker]` from the same text when the shared schema accepted it.
PickerStartConfig load_picker_config();

}  // namespace mirrel::config
