// The picker's `[picker]` table, read leniently beside the shared schema.
#include "mirrel/config/picker.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/debug_quote.hpp"
#include "base/log_target.hpp"
#include "toml_document.hpp"

namespace mirrel::config {
namespace {

constexpr std::string_view kLogTarget = "mirrel::config::picker";

void ignore(std::string_view key, std::string_view problem) {
  base::log_to_target(spdlog::level::warn, kLogTarget,
                        fmt::format("Ignoring `{}`: {}; typing filters the entries loaded at start", key, problem));
}

std::optional<PickerSearch> search_mode(std::string_view name) {
  if (name == "loaded") return PickerSearch::Loaded;
  if (name == "history") return PickerSearch::History;
  return std::nullopt;
}

}  // namespace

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
  return picker;
}

PickerStartConfig load_picker_config() {
  auto loaded = load_default_file();
  if (!loaded) return {};
  return PickerStartConfig{std::move(loaded->config), PickerConfig::parse(loaded->text)};
}

}  // namespace mirrel::config
