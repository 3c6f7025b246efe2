// The compact JSON form of field values and of whole records, as both sides of the wire write it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace mirrel::ipc::protocol::json_write {

// Field values: plain decimal digits, true/false, JSON strings, arrays of strings; an absent
// optional value as null.
void append_value(std::string& out, bool value);
void append_value(std::string& out, std::uint64_t value);
void append_value(std::string& out, const std::string& value);
void append_value(std::string& out, const std::vector<std::string>& value);
void append_value(std::string& out, const std::optional<std::string>& value);
void append_value(std::string& out, const std::optional<nlohmann::json>& value);

/// Appends `"name":value` for every field of `record` in field order, separated by commas, with
/// a comma before the first one too when `after_other_members`.
template <class Record, class Fields>
void append_members(std::string& out, const Record& record, const Fields& fields, bool after_other_members) {
  bool comma = after_other_members;
  const auto member = [&](std::string_view name, const auto& value) {
    if (comma) out += ',';
    comma = true;
    out += '"';
    out += name;
    out += "\":";
    append_value(out, value);
  };
  std::apply([&](const auto&... field) { (member(field.name, record.*field.member), ...); }, fields);
}

}  // namespace mirrel::ipc::protocol::json_write
