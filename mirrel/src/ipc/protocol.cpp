// Writing and reading the daemon's request and reply records in their one-line JSON form.
#include "mirrel/ipc/protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

namespace mirrel::ipc::protocol {

namespace {

constexpr std::size_t kMaxDepth = 127;
// Each value read costs a few hundred bytes of tree and JSON document, ~85 times its smallest text
// ("0,"): without a bound a reply under the client's 64 MiB cap could take gigabytes. A history
// of 100 entries has about 800 values.
constexpr std::size_t kMaxValues = std::size_t{1} << 19;

constexpr std::array<std::string_view, 16> kCommandNames = {
    "copy", "copy_image", "paste", "history", "select", "delete", "clear", "clear_history",
    "pin", "unpin", "list_pinned", "search", "status", "reload", "quit", "subscribe",
};
static_assert(std::variant_size_v<Command> == kCommandNames.size());

// ---------------------------------------------------------------------------------------------
// Writing

void append_u64(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_string_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, list[i]);
  }
  out += ']';
}

// Appends `,"name":` before a field value.
void member(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

struct FieldWriter {
  std::string& out;
  void operator()(const Copy& c) const { member(out, "text"), append_json_string(out, c.text); }
  void operator()(const CopyImage& c) const {
    member(out, "data"), append_json_string(out, c.data);
    member(out, "mime_type"), append_json_string(out, c.mime_type);
  }
  void operator()(const Paste&) const {}
  void operator()(const History& c) const { member(out, "limit"), append_u64(out, c.limit); }
  void operator()(const Select& c) const { member(out, "id"), append_u64(out, c.id); }
  void operator()(const Delete& c) const { member(out, "id"), append_u64(out, c.id); }
  void operator()(const Clear&) const {}
  void operator()(const ClearHistory& c) const { member(out, "keep_pinned"), append_bool(out, c.keep_pinned); }
  void operator()(const Pin& c) const { member(out, "id"), append_u64(out, c.id); }
  void operator()(const Unpin& c) const { member(out, "id"), append_u64(out, c.id); }
  void operator()(const ListPinned&) const {}
  void operator()(const Search& c) const {
    member(out, "query"), append_json_string(out, c.query);
    member(out, "limit"), append_u64(out, c.limit);
  }
  void operator()(const Status&) const {}
  void operator()(const Reload&) const {}
  void operator()(const Quit&) const {}
  void operator()(const Subscribe& c) const { member(out, "events"), append_string_list(out, c.events); }
};

std::string dump(const nlohmann::json& value) {
  // Values that came through the reader are valid UTF-8; anything else is replaced rather than
  // thrown about.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------------------------
// Descriptions of found values, as the errors name them

std::string float_text(double value) {
  // Shortest round-trip digits, spelled out in plain positional form with a decimal point.
  std::string text = fmt::format("{}", value);
  if (!std::isfinite(value)) return text;
  const auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  std::string sign;
  std::string digits = text.substr(0, e);
  const int exponent = std::stoi(text.substr(e + 1));
  if (digits[0] == '-') sign = "-", digits.erase(0, 1);
  const auto dot = digits.find('.');
  // The mantissa has one digit before its point: the value is d.ddd * 10^exponent.
  if (dot != std::string::npos) digits.erase(dot, 1);
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// ---------------------------------------------------------------------------------------------
// The parsed text: a tree that keeps members in order, duplicates included, with byte offsets so
// that errors found while mapping records can say where they are.

struct Member;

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
};

// One object member: its unescaped name and its value.
struct Member {
  std::string key;
  Node value;
};

std::string describe(const Node& n) {
  switch (n.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return fmt::format("boolean `{}`", n.boolean);
    case Node::Type::Unsigned: return fmt::format("integer `{}`", n.unsigned_value);
    case Node::Type::Signed: return fmt::format("integer `{}`", n.signed_value);
    case Node::Type::Float: return fmt::format("floating point `{}`", float_text(n.float_value));
    case Node::Type::String: return "string " + debug_quoted(n.text);
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "";
}

nlohmann::json to_json(const Node& n) {
  switch (n.type) {
    case Node::Type::Null: return nullptr;
    case Node::Type::Bool: return n.boolean;
    case Node::Type::Unsigned: return n.unsigned_value;
    case Node::Type::Signed: return n.signed_value;
    case Node::Type::Float: return n.float_value;
    case Node::Type::String: return n.text;
    case Node::Type::Array: {
      auto array = nlohmann::json::array();
      for (const auto& item : n.items) array.push_back(to_json(item));
      return array;
    }
    case Node::Type::Object: {
      auto object = nlohmann::json::object();
      // A repeated member name keeps its last value, as a map of the reply would.
      for (const auto& [key, value] : n.members) object[key] = to_json(value);
      return object;
    }
  }
  return nullptr;
}

// A problem with the byte offset it refers to.
struct Failure {
  std::string description;
  std::size_t offset;
};

std::string with_position(std::string_view text, const Failure& f) {
  const std::size_t offset = std::min(f.offset, text.size());
  const auto before = text.substr(0, offset);
  const auto last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return fmt::format("{} at line {} column {}", f.description, line, offset - line_start);
}

// An input iterator over the text that records how far the parser has pulled bytes, so the SAX
// handler knows where each token ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (furthest_ != nullptr && p_ > *furthest_) *furthest_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  const char** furthest_ = nullptr;
};

// Builds the tree from the grammar events of nlohmann's SAX parser (which is not recursive, so
// deep nesting cannot exhaust the stack) and turns its syntax errors into descriptions.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(std::string_view text, const char** furthest) : text_(text), furthest_(furthest) {}

  bool null() { return scalar(Node{}); }
  bool boolean(bool value) {
    Node n;
    n.type = Node::Type::Bool;
    n.boolean = value;
    return scalar(std::move(n));
  }
  bool number_integer(json::number_integer_t value) {
    Node n;
    // nlohmann reports only texts with a minus sign here; "-0" is a floating-point zero.
    if (value == 0) {
      n.type = Node::Type::Float;
      n.float_value = -0.0;
      return number(std::move(n), "-0");
    }
    n.type = Node::Type::Signed;
    n.signed_value = value;
    return number(std::move(n), std::to_string(value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Node n;
    n.type = Node::Type::Unsigned;
    n.unsigned_value = value;
    return number(std::move(n), std::to_string(value));
  }
  bool number_float(json::number_float_t value, const json::string_t& raw) {
    Node n;
    n.type = Node::Type::Float;
    n.float_value = value;
    return number(std::move(n), raw);
  }
  bool string(json::string_t& value) {
    Node n;
    n.type = Node::Type::String;
    n.text = std::move(value);
    return scalar(std::move(n));
  }
  bool binary(json::binary_t&) { return false; }  // never produced for JSON text

  bool start_object(std::size_t) { return open(Node::Type::Object); }
  bool start_array(std::size_t) { return open(Node::Type::Array); }
  bool key(json::string_t& name) {
    Node* object = stack_.back();
    object->members.emplace_back(std::move(name), Node{});
    object->key_ends.push_back(pulled());
    last_end_ = pulled();
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t chars_read, const std::string&, const nlohmann::detail::exception& ex) {
    failure_ = classify(chars_read, ex);
    return false;
  }

  std::size_t pulled() const { return static_cast<std::size_t>(*furthest_ - text_.data()); }
  bool root_done() const { return root_done_; }
  std::optional<Failure>& failure() { return failure_; }
  Node& root() { return root_; }

 private:
  // The first byte of the token that just ended: past the separators after the previous one.
  std::size_t token_start() const {
    std::size_t i = last_end_;
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r' ||
                                text_[i] == ',' || text_[i] == ':'))
      ++i;
    return i;
  }

  // A number ends where its digits end; the lexer has usually pulled one byte more to see that.
  bool number(Node n, std::string_view token) {
    std::size_t end = pulled();
    if (end >= token.size() + 1 && text_.substr(end - 1 - token.size(), token.size()) == token) end -= 1;
    n.start = end - token.size();
    n.end = end;
    return place(std::move(n));
  }

  bool scalar(Node n) {
    n.start = token_start();
    n.end = pulled();
    return place(std::move(n));
  }

  // Counts one more value; false (with the failure set) past the bound.
  bool count_value() {
    if (++values_ <= kMaxValues) return true;
    failure_ = Failure{fmt::format("more than {} values", kMaxValues), pulled()};
    return false;
  }

  // Puts a finished value where it belongs: the root, the open array, or the pending member.
  bool place(Node n) {
    if (!count_value()) return false;
    last_end_ = n.end;
    if (stack_.empty()) {
      root_ = std::move(n);
      root_done_ = true;
      return true;
    }
    Node* parent = stack_.back();
    if (parent->type == Node::Type::Array) {
      parent->items.push_back(std::move(n));
    } else {
      parent->members.back().value = std::move(n);
    }
    return true;
  }

  bool open(Node::Type type) {
    if (stack_.size() + 1 > kMaxDepth) {
      failure_ = Failure{"recursion limit exceeded", pulled()};
      return false;
    }
    if (!count_value()) return false;
    Node n;
    n.type = type;
    n.start = pulled() - 1;
    last_end_ = pulled();
    Node* slot = nullptr;
    if (stack_.empty()) {
      root_ = std::move(n);
      slot = &root_;
    } else if (Node* parent = stack_.back(); parent->type == Node::Type::Array) {
      parent->items.push_back(std::move(n));
      slot = &parent->items.back();
    } else {
      parent->members.back().value = std::move(n);
      slot = &parent->members.back().value;
    }
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    Node* n = stack_.back();
    n->end = pulled();
    last_end_ = n->end;
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  // True when the failed literal started with t, f or n, i.e. looked like one of the keywords.
  bool looks_like_keyword(std::size_t failing) const {
    std::size_t k = failing;
    while (k > 0 && text_[k - 1] >= 'a' && text_[k - 1] <= 'z') --k;
    if (k == failing) return false;
    const auto prefix = text_.substr(k, failing - k);
    for (std::string_view word : {"true", "false", "null"}) {
      if (word.starts_with(prefix)) return true;
    }
    return false;
  }

  // `chars_read` is the lexer's count, which includes the byte it failed on, and counts running
  // out of text as one more byte read.
  Failure classify(std::size_t chars_read, const nlohmann::detail::exception& ex) const {
    const std::string_view what = ex.what();
    const std::size_t size = text_.size();
    const std::size_t at = std::min(chars_read, size);
    if (ex.id == 406) return {"number out of range", at};
    if (root_done_) return {"trailing characters", at};

    const bool lexer_error = what.find("; last read: '") != std::string_view::npos;
    const auto contains = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    const Node* top = stack_.empty() ? nullptr : stack_.back();

    if (lexer_error) {
      const bool ran_out = chars_read > size;
      if (contains("missing closing quote")) return {"EOF while parsing a string", size};
      if (ran_out && contains("must be followed by 4 hex digits")) return {"EOF while parsing a string", size};
      if (ran_out && (contains("invalid number") || contains("invalid literal"))) {
        return {"EOF while parsing a value", size};
      }
      if (contains("invalid number")) return {"invalid number", at};
      if (contains("control character")) {
        return {"control character (\\u0000-\\u001F) found while parsing a string", at};
      }
      if (contains("forbidden character after backslash") || contains("must be followed by 4 hex digits")) {
        return {"invalid escape", at};
      }
      if (contains("surrogate")) return {"lone leading surrogate in hex escape", at};
      if (contains("ill-formed UTF-8")) return {"invalid unicode code point", at};
      if (contains("while parsing object key")) return {"key must be a string", at};
      if (contains("invalid literal") && at > 0 && looks_like_keyword(at - 1)) return {"expected ident", at};
      return {"expected value", at};
    }

    // The lexer reads a NUL byte as the end of input; in our text it is just a wrong byte.
    const bool nul_token = contains("unexpected end of input") && at > 0 && text_[at - 1] == '\0';
    const bool eof = contains("unexpected end of input") && !nul_token;
    const bool array_context = contains("while parsing array");
    const bool object_context = contains("while parsing object");
    const bool value_context = contains("while parsing value");

    if (eof) {
      if (array_context) return {"EOF while parsing a list", size};
      if (object_context) return {"EOF while parsing an object", size};
      if (value_context && top != nullptr && top->type == Node::Type::Array && top->items.empty()) {
        return {"EOF while parsing a list", size};
      }
      return {"EOF while parsing a value", size};
    }
    if (contains("while parsing object key")) {
      if (contains("unexpected '}'")) return {"trailing comma", at};
      return {"key must be a string", at};
    }
    if (contains("while parsing object separator")) return {"expected `:`", at};
    if (object_context) return {"expected `,` or `}`", at};
    if (array_context) return {"expected `,` or `]`", at};
    if (contains("unexpected ']'") && top != nullptr && top->type == Node::Type::Array && !top->items.empty()) {
      return {"trailing comma", at};
    }
    return {"expected value", at};
  }

  std::string_view text_;
  const char** furthest_;
  std::vector<Node*> stack_;
  Node root_;
  bool root_done_ = false;
  std::size_t last_end_ = 0;
  std::size_t values_ = 0;
  std::optional<Failure> failure_;
};

std::expected<Node, Failure> parse_tree(std::string_view text) {
  // A byte-order mark is not white space and cannot start a value.
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) return std::unexpected(Failure{"expected value", 1});
  const char* furthest = text.data();
  TreeBuilder builder(text, &furthest);
  CountingIterator first(text.data(), &furthest);
  CountingIterator last(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    // The parser reports through the handler; this only guards against allocation failure.
    return std::unexpected(Failure{"out of memory", builder.pulled()});
  }
  if (!ok) {
    if (builder.failure()) return std::unexpected(*builder.failure());
    return std::unexpected(Failure{"expected value", builder.pulled()});
  }
  // A NUL byte after the value ends nlohmann's input early; everything after the value must be
  // white space, so anything left over is trailing text.
  if (builder.pulled() < text.size() || (!text.empty() && text.back() == '\0')) {
    return std::unexpected(Failure{"trailing characters", builder.pulled()});
  }
  return std::move(builder.root());
}

// ---------------------------------------------------------------------------------------------
// Field readers over the tree

std::expected<bool, Failure> node_bool(const Node& n) {
  if (n.type == Node::Type::Bool) return n.boolean;
  return std::unexpected(Failure{invalid_type(describe(n), "a boolean"), n.error_offset()});
}

std::expected<std::uint64_t, Failure> node_u64(const Node& n) {
  if (n.type == Node::Type::Unsigned) return n.unsigned_value;
  if (n.type == Node::Type::Signed) {
    return std::unexpected(Failure{fmt::format("invalid value: {}, expected u64", describe(n)), n.error_offset()});
  }
  return std::unexpected(Failure{invalid_type(describe(n), "u64"), n.error_offset()});
}

std::expected<std::string, Failure> node_string(const Node& n) {
  if (n.type == Node::Type::String) return n.text;
  return std::unexpected(Failure{invalid_type(describe(n), "a string"), n.error_offset()});
}

std::expected<std::optional<std::string>, Failure> node_opt_string(const Node& n) {
  if (n.type == Node::Type::Null) return std::optional<std::string>{};
  auto s = node_string(n);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::vector<std::string>, Failure> node_string_list(const Node& n) {
  if (n.type != Node::Type::Array) {
    return std::unexpected(Failure{invalid_type(describe(n), "a sequence"), n.error_offset()});
  }
  std::vector<std::string> out;
  for (const auto& item : n.items) {
    auto s = node_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Reads the members of an object record in order: `on_field(index, value)` for each member that
// names a field (a repeat is a duplicate-field error at its key); other members are skipped.
template <class OnField>
std::optional<Failure> read_members(const Node& object, std::span<const std::string_view> names,
                                    std::vector<bool>& seen, OnField&& on_field) {
  seen.assign(names.size(), false);
  for (std::size_t m = 0; m < object.members.size(); ++m) {
    const auto& [key, value] = object.members[m];
    const auto it = std::find(names.begin(), names.end(), key);
    if (it == names.end()) continue;
    const auto index = static_cast<std::size_t>(it - names.begin());
    if (seen[index]) return Failure{duplicate_field(key), object.key_ends[m]};
    seen[index] = true;
    if (auto failure = on_field(index, value)) return failure;
  }
  return std::nullopt;
}

std::expected<Response, Failure> response_from(const Node& root) {
  static constexpr std::array<std::string_view, 3> names = {"success", "data", "error"};
  Response response;
  const auto on_field = [&](std::size_t index, const Node& value) -> std::optional<Failure> {
    switch (index) {
      case 0: {
        auto b = node_bool(value);
        if (!b) return b.error();
        response.success = *b;
        return std::nullopt;
      }
      case 1:
        if (value.type == Node::Type::Null) {
          response.data.reset();
        } else {
          response.data = to_json(value);
        }
        return std::nullopt;
      default: {
        auto s = node_opt_string(value);
        if (!s) return s.error();
        response.error = std::move(*s);
        return std::nullopt;
      }
    }
  };

  if (root.type == Node::Type::Object) {
    std::vector<bool> seen;
    if (auto failure = read_members(root, names, seen, on_field)) return std::unexpected(*failure);
    if (!seen[0]) return std::unexpected(Failure{missing_field("success"), root.end});
    return response;
  }
  if (root.type == Node::Type::Array) {
    const std::size_t count = std::min(root.items.size(), names.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (auto failure = on_field(i, root.items[i])) return std::unexpected(*failure);
    }
    if (root.items.size() < names.size()) {
      return std::unexpected(Failure{
          fmt::format("invalid length {}, expected struct Response with 3 elements", root.items.size()), root.end});
    }
    if (root.items.size() > names.size()) {
      return std::unexpected(Failure{"trailing characters", root.items[names.size()].start + 1});
    }
    return response;
  }
  return std::unexpected(Failure{invalid_type(describe(root), "struct Response"), root.error_offset()});
}

std::string variant_list() {
  std::string list;
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("`{}`", kCommandNames[i]);
  }
  return list;
}

// Reads a kind's fields from the object's members other than the tag.
template <std::size_t N, class Assign>
std::optional<Failure> read_kind_fields(const Node& object, const std::array<std::string_view, N>& names,
                                        Assign&& assign) {
  std::vector<bool> seen;
  if constexpr (N > 0) {
    if (auto failure = read_members(object, std::span<const std::string_view>(names), seen, assign)) return failure;
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) return Failure{missing_field(names[i]), object.end};
    }
  }
  return std::nullopt;
}

template <class Value, class Reader>
std::optional<Failure> take(const Node& value, Value& target, Reader reader) {
  auto read = reader(value);
  if (!read) return read.error();
  target = std::move(*read);
  return std::nullopt;
}

std::expected<Command, Failure> command_from(const Node& root) {
  if (root.type != Node::Type::Object) {
    return std::unexpected(
        Failure{invalid_type(describe(root), "internally tagged enum Command"), root.error_offset()});
  }
  // Command errors point past the whole request, where its reading finished.
  const std::size_t at = root.end;
  const Node* tag = nullptr;
  for (const auto& [key, value] : root.members) {
    if (key != "command") continue;
    if (tag != nullptr) return std::unexpected(Failure{duplicate_field("command"), at});
    tag = &value;
  }
  if (tag == nullptr) return std::unexpected(Failure{missing_field("command"), at});
  if (tag->type != Node::Type::String) {
    return std::unexpected(Failure{invalid_type(describe(*tag), "variant identifier"), at});
  }
  const auto it = std::find(kCommandNames.begin(), kCommandNames.end(), tag->text);
  if (it == kCommandNames.end()) {
    return std::unexpected(
        Failure{fmt::format("unknown variant `{}`, expected one of {}", tag->text, variant_list()), at});
  }

  const auto relocate = [at](std::optional<Failure> f) {
    f->offset = at;
    return std::unexpected(*f);
  };
  const auto id_kind = [&]<class T>(T command) -> std::expected<Command, Failure> {
    static constexpr std::array<std::string_view, 1> names = {"id"};
    auto f = read_kind_fields(root, names, [&](std::size_t, const Node& v) { return take(v, command.id, node_u64); });
    if (f) return relocate(f);
    return command;
  };

  switch (static_cast<std::size_t>(it - kCommandNames.begin())) {
    case 0: {
      Copy c;
      static constexpr std::array<std::string_view, 1> names = {"text"};
      auto f = read_kind_fields(root, names, [&](std::size_t, const Node& v) { return take(v, c.text, node_string); });
      if (f) return relocate(f);
      return c;
    }
    case 1: {
      CopyImage c;
      static constexpr std::array<std::string_view, 2> names = {"data", "mime_type"};
      auto f = read_kind_fields(root, names, [&](std::size_t i, const Node& v) {
        return i == 0 ? take(v, c.data, node_string) : take(v, c.mime_type, node_string);
      });
      if (f) return relocate(f);
      return c;
    }
    case 2: return Paste{};
    case 3: {
      History c;
      static constexpr std::array<std::string_view, 1> names = {"limit"};
      auto f = read_kind_fields(root, names, [&](std::size_t, const Node& v) { return take(v, c.limit, node_u64); });
      if (f) return relocate(f);
      return c;
    }
    case 4: return id_kind(Select{});
    case 5: return id_kind(Delete{});
    case 6: return Clear{};
    case 7: {
      ClearHistory c;
      static constexpr std::array<std::string_view, 1> names = {"keep_pinned"};
      auto f = read_kind_fields(root, names,
                                [&](std::size_t, const Node& v) { return take(v, c.keep_pinned, node_bool); });
      if (f) return relocate(f);
      return c;
    }
    case 8: return id_kind(Pin{});
    case 9: return id_kind(Unpin{});
    case 10: return ListPinned{};
    case 11: {
      Search c;
      static constexpr std::array<std::string_view, 2> names = {"query", "limit"};
      auto f = read_kind_fields(root, names, [&](std::size_t i, const Node& v) {
        return i == 0 ? take(v, c.query, node_string) : take(v, c.limit, node_u64);
      });
      if (f) return relocate(f);
      return c;
    }
    case 12: return Status{};
    case 13: return Reload{};
    case 14: return Quit{};
    default: {
      Subscribe c;
      static constexpr std::array<std::string_view, 1> names = {"events"};
      auto f = read_kind_fields(root, names,
                                [&](std::size_t, const Node& v) { return take(v, c.events, node_string_list); });
      if (f) return relocate(f);
      return c;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reading entries from an already parsed value (no positions)

using json = nlohmann::json;

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "discarded value";
  }
  return "";
}

std::expected<std::uint64_t, std::string> json_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return std::unexpected(fmt::format("invalid value: {}, expected u64", describe(v)));
  }
  return std::unexpected(invalid_type(describe(v), "u64"));
}

std::expected<std::string, std::string> json_string(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type(describe(v), "a string"));
}

std::expected<bool, std::string> json_bool(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(describe(v), "a boolean"));
}

constexpr std::array<std::string_view, 7> kEntryFields = {"id",        "preview", "content_type", "size",
                                                          "timestamp", "pinned",  "source"};

std::optional<std::string> entry_field(EntryInfo& entry, std::size_t index, const json& v) {
  const auto set = [](auto& target, auto read) -> std::optional<std::string> {
    if (!read) return read.error();
    target = std::move(*read);
    return std::nullopt;
  };
  switch (index) {
    case 0: return set(entry.id, json_u64(v));
    case 1: return set(entry.preview, json_string(v));
    case 2: return set(entry.content_type, json_string(v));
    case 3: return set(entry.size, json_u64(v));
    case 4: return set(entry.timestamp, json_string(v));
    case 5: return set(entry.pinned, json_bool(v));
    default:
      if (v.is_null()) {
        entry.source.reset();
        return std::nullopt;
      }
      return set(entry.source, json_string(v));
  }
}

std::expected<EntryInfo, std::string> entry_from(const json& v) {
  EntryInfo entry;
  if (v.is_object()) {
    std::array<bool, kEntryFields.size()> seen{};
    for (const auto& [key, value] : v.items()) {
      const auto it = std::find(kEntryFields.begin(), kEntryFields.end(), key);
      if (it == kEntryFields.end()) continue;
      const auto index = static_cast<std::size_t>(it - kEntryFields.begin());
      seen[index] = true;
      if (auto failure = entry_field(entry, index, value)) return std::unexpected(*failure);
    }
    // `source` is optional; the first other absent field in declaration order is reported.
    for (std::size_t i = 0; i + 1 < kEntryFields.size(); ++i) {
      if (!seen[i]) return std::unexpected(missing_field(kEntryFields[i]));
    }
    return entry;
  }
  if (v.is_array()) {
    const std::size_t count = std::min(v.size(), kEntryFields.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (auto failure = entry_field(entry, i, v[i])) return std::unexpected(*failure);
    }
    if (v.size() < kEntryFields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct EntryInfo with 7 elements", v.size()));
    }
    if (v.size() > kEntryFields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    }
    return entry;
  }
  return std::unexpected(invalid_type(describe(v), "struct EntryInfo"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string_view command_name(const Command& command) { return kCommandNames[command.index()]; }

std::string write_command(const Command& command) {
  std::string out = "{\"command\":\"";
  out += command_name(command);
  out += '"';
  std::visit(FieldWriter{out}, command);
  out += '}';
  return out;
}

std::expected<Command, ReadError> read_command(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(ReadError{with_position(text, tree.error())});
  auto command = command_from(*tree);
  if (!command) return std::unexpected(ReadError{with_position(text, command.error())});
  return std::move(*command);
}

std::string write_response(const Response& response) {
  std::string out = "{\"success\":";
  append_bool(out, response.success);
  out += ",\"data\":";
  out += response.data ? dump(*response.data) : "null";
  out += ",\"error\":";
  if (response.error) {
    append_json_string(out, *response.error);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::expected<Response, ReadError> read_response(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(ReadError{with_position(text, tree.error())});
  auto response = response_from(*tree);
  if (!response) return std::unexpected(ReadError{with_position(text, response.error())});
  return std::move(*response);
}

nlohmann::json entry_to_json(const EntryInfo& entry) {
  nlohmann::json v = nlohmann::json::object();
  v["id"] = entry.id;
  v["preview"] = entry.preview;
  v["content_type"] = entry.content_type;
  v["size"] = entry.size;
  v["timestamp"] = entry.timestamp;
  v["pinned"] = entry.pinned;
  v["source"] = entry.source ? nlohmann::json(*entry.source) : nlohmann::json(nullptr);
  return v;
}

std::string write_entry(const EntryInfo& entry) {
  std::string out = "{\"id\":";
  append_u64(out, entry.id);
  member(out, "preview"), append_json_string(out, entry.preview);
  member(out, "content_type"), append_json_string(out, entry.content_type);
  member(out, "size"), append_u64(out, entry.size);
  member(out, "timestamp"), append_json_string(out, entry.timestamp);
  member(out, "pinned"), append_bool(out, entry.pinned);
  member(out, "source");
  if (entry.source) {
    append_json_string(out, *entry.source);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::string write_history_response(const std::vector<EntryInfo>& entries) {
  std::string out = "{\"success\":true,\"data\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += write_entry(entries[i]);
  }
  out += "],\"error\":null}";
  return out;
}

std::expected<std::vector<EntryInfo>, ReadError> read_history(const nlohmann::json& data) {
  if (!data.is_array()) return std::unexpected(ReadError{invalid_type(describe(data), "a sequence")});
  std::vector<EntryInfo> entries;
  entries.reserve(data.size());
  for (const auto& element : data) {
    auto entry = entry_from(element);
    if (!entry) return std::unexpected(ReadError{std::move(entry.error())});
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace mirrel::ipc::protocol
