// Reading field values from the parsed tree, with the wording of their errors.
#include "record.hpp"

#include <fmt/format.h>

#include <utility>

namespace mirrel::ipc::protocol::record {
namespace {

Failure wrong_type(const Node& n, std::string_view expected) {
  return Failure{json_tree::invalid_type(json_tree::describe(n), expected), n.error_offset()};
}

}  // namespace

std::optional<Failure> read_value(const Node& n, bool& out) {
  if (n.type != Node::Type::Bool) return wrong_type(n, "a boolean");
  out = n.boolean;
  return std::nullopt;
}

std::optional<Failure> read_value(const Node& n, std::uint64_t& out) {
  if (n.type == Node::Type::Signed) {
    return Failure{fmt::format("invalid value: {}, expected u64", json_tree::describe(n)), n.error_offset()};
  }
  if (n.type != Node::Type::Unsigned) return wrong_type(n, "u64");
  out = n.unsigned_value;
  return std::nullopt;
}

std::optional<Failure> read_value(const Node& n, std::string& out) {
  if (n.type != Node::Type::String) return wrong_type(n, "a string");
  out = n.text;
  return std::nullopt;
}

std::optional<Failure> read_value(const Node& n, std::vector<std::string>& out) {
  if (n.type != Node::Type::Array) return wrong_type(n, "a sequence");
  out.clear();
  for (const auto& item : n.items) {
    if (auto failure = read_value(item, out.emplace_back())) return failure;
  }
  return std::nullopt;
}

std::optional<Failure> read_value(const Node& n, std::optional<std::string>& out) {
  if (n.type == Node::Type::Null) {
    out.reset();
    return std::nullopt;
  }
  return read_value(n, out.emplace());
}

std::optional<Failure> read_value(const Node& n, std::optional<nlohmann::json>& out) {
  if (n.type == Node::Type::Null) {
    out.reset();
  } else {
    out = json_tree::to_json(n);
  }
  return std::nullopt;
}

std::optional<Failure> read_value(const Node& n, const Node*& out) {
  out = n.type == Node::Type::Null ? nullptr : &n;
  return std::nullopt;
}

}  // namespace mirrel::ipc::protocol::record
