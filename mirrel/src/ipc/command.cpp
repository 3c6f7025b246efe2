// The command side of the wire: writing a request and reading it back, each kind found by its
// own wire name and its fields read and written from its own field list.
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "json_tree.hpp"
#include "json_write.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "record.hpp"

namespace mirrel::ipc::protocol {
namespace {

using json_tree::Failure;
using json_tree::Node;

constexpr std::size_t kKinds = std::variant_size_v<Command>;

template <std::size_t... I>
constexpr std::array<std::string_view, kKinds> wire_names(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Command>::wire_name...};
}

// Every kind's wire name, in the order of `Command`.
constexpr auto kWireNames = wire_names(std::make_index_sequence<kKinds>());

constexpr bool all_distinct(const std::array<std::string_view, kKinds>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}
static_assert(all_distinct(kWireNames), "two command kinds share a wire name");

std::string variant_list() {
  std::string list;
  for (const auto name : kWireNames) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", name);
  }
  return list;
}

// Reads the kind named `name` from the request's members; every error points past the whole
// request, where its reading finished.
template <std::size_t I = 0>
std::expected<Command, Failure> read_kind(std::string_view name, const Node& root) {
  if constexpr (I == kKinds) {
    return std::unexpected(
        Failure{fmt::format("unknown variant `{}`, expected one of {}", name, variant_list()), root.end});
  } else {
    using Kind = std::variant_alternative_t<I, Command>;
    if (name != Kind::wire_name) return read_kind<I + 1>(name, root);
    Kind kind{};
    if (auto failure = record::read_members(root, Kind::fields, kind)) {
      failure->offset = root.end;
      return std::unexpected(*failure);
    }
    return Command(std::in_place_index<I>, std::move(kind));
  }
}

std::expected<Command, Failure> command_from(const Node& root) {
  if (root.type != Node::Type::Object) {
    return std::unexpected(Failure{json_tree::invalid_type(json_tree::describe(root), "internally tagged enum Command"),
                                   root.error_offset()});
  }
  const Node* tag = nullptr;
  for (const auto& [key, value] : root.members) {
    if (key != "command") continue;
    if (tag != nullptr) return std::unexpected(Failure{json_tree::duplicate_field("command"), root.end});
    tag = &value;
  }
  if (tag == nullptr) return std::unexpected(Failure{json_tree::missing_field("command"), root.end});
  if (tag->type != Node::Type::String) {
    return std::unexpected(Failure{json_tree::invalid_type(json_tree::describe(*tag), "variant identifier"), root.end});
  }
  // The tag is not among a kind's fields, so reading the fields skips it like any extra member.
  return read_kind(tag->text, root);
}

}  // namespace

std::string_view command_name(const Command& command) {
  return std::visit([](const auto& kind) { return std::remove_cvref_t<decltype(kind)>::wire_name; }, command);
}

std::string write_command(const Command& command) {
  std::string out = "{\"command\":";
  append_json_string(out, command_name(command));
  std::visit([&](const auto& kind) { json_write::append_members(out, kind, kind.fields, true); }, command);
  out += '}';
  return out;
}

std::expected<Command, ReadError> read_command(std::string_view text) {
  auto tree = json_tree::parse_tree(text);
  if (!tree) return std::unexpected(ReadError{json_tree::with_position(text, tree.error())});
  auto command = command_from(*tree);
  if (!command) return std::unexpected(ReadError{json_tree::with_position(text, command.error())});
  return std::move(*command);
}

}  // namespace mirrel::ipc::protocol
