// The reply text parsed into a tree that keeps members in order, duplicates included, with the
// byte offsets that let errors found while mapping records say where they are; and the wording of
// those errors.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirrel::ipc::protocol::json_tree {

struct Member;

/// One parsed JSON value with the byte range it came from.
struct Node {
  enum class Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<Node> items;
  // A named struct rather than std::pair: clang cannot instantiate a pair of the incomplete Node.
  std::vector<Member> members;
  std::vector<std::size_t> key_ends;  // offset just past each member's key
  std::size_t start = 0;              // offset of the first byte
  std::size_t end = 0;                // offset just past the last byte

  bool is_container() const { return type == Type::Array || type == Type::Object; }
  // Where an error about this value points: past a scalar, at the bracket of a container.
  std::size_t error_offset() const { return is_container() ? start : end; }
  friend bool operator==(const Node&, const Node&) = default;
};

/// One object member: its unescaped name and its value.
struct Member {
  std::string key;
  Node value;
  friend bool operator==(const Member&, const Member&) = default;
};

/// A problem with the byte offset it refers to.
struct Failure {
  std::string description;
  std::size_t offset;
};

/// How deep containers may nest and how many values a text may hold.
constexpr std::size_t kMaxTreeDepth = 127;
// Each value read costs a few hundred bytes of tree, ~85 times its smallest text ("0,"): without
// a bound a reply under the client's 64 MiB cap could take gigabytes. A history of 100 entries
// has about 800 values.
constexpr std::size_t kMaxTreeValues = std::size_t{1} << 19;

/// Reads exactly one JSON value followed only by white space, at most `kMaxTreeDepth` levels
/// deep and at most `kMaxTreeValues` values; the first problem comes back with the offset it
/// refers to.
std::expected<Node, Failure> parse_tree(std::string_view text);

/// `parse_tree` for well-formed text within the bounds: the same tree, quickly. Nothing for any
/// other text, which `parse_tree` then reads by nlohmann's parser to word the error.
std::optional<Node> parse_well_formed(std::string_view text);
/// `parse_tree` by nlohmann's parser alone.
std::expected<Node, Failure> parse_with_errors(std::string_view text);

/// The failure's description followed by " at line L column C" for its offset in `text`.
std::string with_position(std::string_view text, const Failure& f);

/// The value as the errors name what they found: "boolean `true`", "string \"x\"", "map", ...
std::string describe(const Node& n);

/// The value as a JSON document; a repeated member name keeps its last value.
nlohmann::json to_json(const Node& n);

/// A JSON document as a tree without offsets, so records built in code are read by the same
/// rules; object members come in the document's (sorted) order.
Node from_json(const nlohmann::json& value);

/// A float in shortest round-trip digits, in plain positional form with a decimal point.
std::string float_text(double value);
/// "invalid type: <found>, expected <expected>".
std::string invalid_type(std::string_view found, std::string_view expected);
/// "missing field `name`".
std::string missing_field(std::string_view name);
/// "duplicate field `name`".
std::string duplicate_field(std::string_view name);

}  // namespace mirrel::ipc::protocol::json_tree
