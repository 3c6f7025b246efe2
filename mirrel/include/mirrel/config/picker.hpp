// The picker's own settings, the `[picker]` table, read beside the shared schema so that they
// never change what the picker accepts of the rest of the file.
#pragma once

#include <string_view>

#include "mirrel/config/types.hpp"

namespace mirrel::config {

/// What typing in the picker searches.
enum class PickerSearch {
  /// The entries loaded at start-up, filtered by the picker itself (the default).
  Loaded,
  /// The daemon's whole history, through its `search` request.
  History,
};

/// The keys of `[picker]`; default construction gives the defaults.
struct PickerConfig {
  PickerSearch search = PickerSearch::Loaded;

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
