// The one reader of wire records (a command kind's fields, a reply, a history entry) over the
// parsed tree: members in any order, extra members skipped, a repeated field or a value of the
// wrong type reported at the first one met, then the first missing required field.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json_tree.hpp"

namespace mirrel::ipc::protocol::record {

using json_tree::Failure;
using json_tree::Node;

// Field values, each read from its node.
std::optional<Failure> read_value(const Node& n, bool& out);
std::optional<Failure> read_value(const Node& n, std::uint64_t& out);
std::optional<Failure> read_value(const Node& n, std::string& out);
std::optional<Failure> read_value(const Node& n, std::vector<std::string>& out);
// Optional fields: a JSON null reads as absent.
std::optional<Failure> read_value(const Node& n, std::optional<std::string>& out);
std::optional<Failure> read_value(const Node& n, std::optional<nlohmann::json>& out);
// Any value kept as its node, to be read later from the same tree; null when the value is null.
std::optional<Failure> read_value(const Node& n, const Node*& out);

// Whether a field of type T may be left out (a missing one is absent).
template <class T>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;
template <>
inline constexpr bool kOptional<const Node*> = true;

/// Reads `value` into the field at `index` of `fields`.
template <class Record, class Fields>
std::optional<Failure> read_field(Record& record, const Fields& fields, std::size_t index, const Node& value) {
  std::optional<Failure> failure;
  std::size_t i = 0;
  const auto read_if_at = [&](const auto& field) {
    if (i++ == index) failure = read_value(value, record.*field.member);
  };
  std::apply([&](const auto&... field) { (read_if_at(field), ...); }, fields);
  return failure;
}

/// The fields' wire names in order.
template <class Fields>
auto field_names(const Fields& fields) {
  return std::apply([](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.name...}; },
                    fields);
}

/// Whether each field must be present.
template <class Record, class Fields>
auto fields_required(const Fields& fields) {
  return std::apply(
      [](const auto&... field) {
        return std::array<bool, sizeof...(field)>{
            !kOptional<std::remove_cvref_t<decltype(std::declval<Record&>().*field.member)>>...};
      },
      fields);
}

/// Reads the members of `object` that name fields, in member order; a repeat is an error at its
/// key, other members are skipped. Then the first required field that did not occur, in field
/// order, is an error at the object's end.
template <class Record, class Fields>
std::optional<Failure> read_members(const Node& object, const Fields& fields, Record& record) {
  const auto names = field_names(fields);
  std::array<bool, std::tuple_size_v<Fields>> seen{};
  for (std::size_t m = 0; m < object.members.size(); ++m) {
    const auto& [key, value] = object.members[m];
    std::size_t index = 0;
    while (index < names.size() && names[index] != key) ++index;
    if (index == names.size()) continue;
    if (seen[index]) return Failure{json_tree::duplicate_field(key), object.key_ends[m]};
    seen[index] = true;
    if (auto failure = read_field(record, fields, index, value)) return failure;
  }
  const auto required = fields_required<Record>(fields);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (required[i] && !seen[i]) return Failure{json_tree::missing_field(names[i]), object.end};
  }
  return std::nullopt;
}

/// How an array form with more elements than fields is refused: in a reply text the parser
/// reports the element after the last field; in an already parsed value the count is wrong.
enum class ExtraElements { TrailingCharacters, InvalidLength };

/// Reads a record named `name` (e.g. "Response") from an object, or from an array holding the
/// field values by position (all fields, optional ones included).
template <class Record, class Fields>
std::expected<Record, Failure> read_record(const Node& node, const Fields& fields, std::string_view name,
                                           ExtraElements extra) {
  Record record{};
  if (node.type == Node::Type::Object) {
    if (auto failure = read_members(node, fields, record)) return std::unexpected(*failure);
    return record;
  }
  if (node.type != Node::Type::Array) {
    const auto found = json_tree::describe(node);
    return std::unexpected(
        Failure{json_tree::invalid_type(found, fmt::format("struct {}", name)), node.error_offset()});
  }
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  for (std::size_t i = 0; i < std::min(count, node.items.size()); ++i) {
    if (auto failure = read_field(record, fields, i, node.items[i])) return std::unexpected(*failure);
  }
  if (node.items.size() < count) {
    return std::unexpected(
        Failure{fmt::format("invalid length {}, expected struct {} with {} elements", node.items.size(), name, count),
                node.end});
  }
  if (node.items.size() > count) {
    if (extra == ExtraElements::TrailingCharacters) {
      return std::unexpected(Failure{"trailing characters", node.items[count].start + 1});
    }
    return std::unexpected(
        Failure{fmt::format("invalid length {}, expected fewer elements in array", node.items.size()), node.end});
  }
  return record;
}

}  // namespace mirrel::ipc::protocol::record
