// The TOML reading that the configuration readers share: one guarded parse and the wording of
// their problems. Inside the library only; toml++ does not cross its boundary.
#pragma once

#include <toml++/toml.h>

#include <expected>
#include <string>
#include <string_view>

#include "mirrel/error.hpp"

namespace mirrel::config {

/// Parses TOML text, refusing overlong dotted keys before toml++ sees them; `TomlParse` with
/// the reader's description and position on any problem.
std::expected<toml::table, Error> parse_toml_document(std::string_view text);

/// " at line L, column C" for where a value starts.
std::string position(const toml::source_region& where);

/// What a node holds, for messages: "an integer", "a table", ...
std::string_view type_name(toml::node_type type);

/// A `TomlParse` error with `description`.
Error schema_error(std::string description);

}  // namespace mirrel::config
