// The picker's `[picker]` table, read leniently beside the shared schema.
#include "mirrel/config/picker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/debug_quote.hpp"
#include "base/log.hpp"
#include "toml_document.hpp"

namespace mirrel::config {
namespace {

constexpr std::string_view kLogTarget = "mirrel::config::picker";

// The longest class list and class name read; far beyond any real list.
constexpr std::size_t kMaxTerminalClasses = 256;
constexpr std::size_t kMaxClassNameBytes = 256;
// A key symbol's name is short ("XF86Paste" is among the longest).
constexpr std::size_t kMaxKeyNameBytes = 64;

void ignore(std::string_view key, std::string_view problem,
            std::string_view outcome = "typing filters the entries loaded at start") {
  base::log::warn(kLogTarget, "Ignoring `{}`: {}; {}", key, problem, outcome);
}

// What a value that is not a string was, or the string quoted so nothing in it acts on a terminal.
std::string found_value(const toml::node& node) {
  if (const auto* text = node.as_string()) return fmt::format("invalid value {}", base::debug_quoted(text->get()));
  return fmt::format("invalid type: {}", type_name(node.type()));
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A boolean key of `[picker]`; anything else leaves `flag` at its default, with `outcome` said.
void read_flag(const toml::node& node, std::string_view key, bool& flag, std::string_view outcome) {
  if (const auto* value = node.as_boolean()) {
    flag = value->get();
    return;
  }
  ignore(fmt::format("picker.{}", key),
         fmt::format("invalid type: {}, expected a boolean{}", type_name(node.type()), position(node.source())),
         outcome);
}

void read_chord(const toml::node& node, std::string_view key, KeyChord& chord, std::string_view fallback) {
  const auto* text = node.as_string();
  if (auto parsed = text ? KeyChord::parse(text->get()) : std::nullopt) {
    chord = std::move(*parsed);
    return;
  }
  ignore(fmt::format("picker.{}", key),
         fmt::format("{}, expected a key such as \"ctrl+v\"{}", found_value(node), position(node.source())),
         fmt::format("using \"{}\"", fallback));
}

void read_terminal_classes(const toml::node& node, PickerConfig& picker) {
  const auto refuse = [&](std::string_view problem) {
    ignore("picker.terminal_classes", problem, "using the built-in list");
  };
  const auto* list = node.as_array();
  if (list == nullptr) {
    return refuse(fmt::format("invalid type: {}, expected an array of window class names{}", type_name(node.type()),
                              position(node.source())));
  }
  if (list->size() > kMaxTerminalClasses) {
    return refuse(fmt::format("more than {} names{}", kMaxTerminalClasses, position(node.source())));
  }
  std::vector<std::string> classes;
  for (const toml::node& item : *list) {
    const auto* name = item.as_string();
    if (name == nullptr || name->get().empty() || name->get().size() > kMaxClassNameBytes) {
      return refuse(fmt::format("{}, expected a window class name of 1 to {} bytes{}", found_value(item),
                                kMaxClassNameBytes, position(item.source())));
    }
    classes.push_back(name->get());
  }
  picker.terminal_classes = std::move(classes);
}

std::optional<PickerSearch> search_mode(std::string_view name) {
  if (name == "loaded") return PickerSearch::Loaded;
  if (name == "history") return PickerSearch::History;
  return std::nullopt;
}

}  // namespace

std::optional<KeyChord> KeyChord::parse(std::string_view text) {
  KeyChord chord;
  while (true) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = text.substr(0, plus);
    if (ascii_equal_ignoring_case(modifier, "ctrl") || ascii_equal_ignoring_case(modifier, "control")) {
      chord.ctrl = true;
    } else if (ascii_equal_ignoring_case(modifier, "shift")) {
      chord.shift = true;
    } else if (ascii_equal_ignoring_case(modifier, "alt")) {
      chord.alt = true;
    } else if (ascii_equal_ignoring_case(modifier, "super")) {
      chord.super = true;
    } else {
      return std::nullopt;
    }
    text.remove_prefix(plus + 1);
  }
  // Symbol names are letters, digits and underscores ("v", "Insert", "XF86Paste", "KP_Insert").
  const bool name_chars = std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (text.empty() || text.size() > kMaxKeyNameBytes || !name_chars) return std::nullopt;
  chord.key = std::string(text);
  return chord;
}

std::vector<std::string> default_terminal_classes() {
  return {"xterm",
          "URxvt",
          "rxvt",
          "Alacritty",
          "kitty",
          "foot",
          "footclient",
          "gnome-terminal-server",
          "Gnome-terminal",
          "konsole",
          "xfce4-terminal",
          "Terminator",
          "tilix",
          "st-256color",
          "st",
          "org.wezfurlong.wezterm",
          "wezterm",
          "mate-terminal",
          "lxterminal",
          "qterminal",
          "terminology",
          "sakura",
          "Termite",
          "Eterm",
          "kgx",
          "Ghostty",
          "com.mitchellh.ghostty"};
}

PickerConfig PickerConfig::parse(std::string_view text) {
  PickerConfig picker;
  auto root = parse_toml_document(text);
  if (!root) return picker;
  const toml::node* section = root->get("picker");
  if (section == nullptr) return picker;
  const toml::table* table = section->as_table();
  if (table == nullptr) {
    ignore("picker", fmt::format("invalid type: {}, expected a table{}", type_name(section->type()),
                                 position(section->source())));
    return picker;
  }
  if (const toml::node* search = table->get("search")) {
    const auto* name = search->as_string();
    const auto mode = name ? search_mode(name->get()) : std::nullopt;
    if (mode) {
      picker.search = *mode;
    } else {
      // The value is the user's own configuration, quoted so nothing in it acts on a terminal.
      const std::string found = name ? fmt::format("invalid value {}", base::debug_quoted(name->get()))
                                     : fmt::format("invalid type: {}", type_name(search->type()));
      ignore("picker.search",
             fmt::format("{}, expected \"history\" or \"loaded\"{}", found, position(search->source())));
    }
  }
  if (const toml::node* node = table->get("paste_on_select")) {
    read_flag(*node, "paste_on_select", picker.paste_on_select, "nothing is typed after a choice");
  }
  if (const toml::node* node = table->get("thumbnails")) {
    read_flag(*node, "thumbnails", picker.thumbnails, "image rows show no pictures");
  }
  if (const toml::node* node = table->get("paste_key")) read_chord(*node, "paste_key", picker.paste_key, "ctrl+v");
  if (const toml::node* node = table->get("terminal_paste_key")) {
    read_chord(*node, "terminal_paste_key", picker.terminal_paste_key, "ctrl+shift+v");
  }
  if (const toml::node* node = table->get("terminal_classes")) read_terminal_classes(*node, picker);
  return picker;
}

PickerStartConfig load_picker_config() {
  auto loaded = load_default_file();
  if (!loaded) return {};
  return PickerStartConfig{std::move(loaded->config), PickerConfig::parse(loaded->text)};
}

}  // namespace mirrel::config
