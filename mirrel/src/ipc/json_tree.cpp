// Parsing reply text into an ordered tree with byte offsets, and the wording of reading errors.
#include "json_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

#include "base/debug_quote.hpp"

namespace mirrel::ipc::protocol::json_tree {
namespace {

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
    if (++values_ <= kMaxTreeValues) return true;
    failure_ = Failure{fmt::format("more than {} values", kMaxTreeValues), pulled()};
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
    if (stack_.size() + 1 > kMaxTreeDepth) {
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

}  // namespace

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

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// ---------------------------------------------------------------------------------------------
// The parsed text: a tree that keeps members in order, duplicates included, with byte offsets so
// that errors found while mapping records can say where they are.

std::string describe(const Node& n) {
  switch (n.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return fmt::format("boolean `{}`", n.boolean);
    case Node::Type::Unsigned: return fmt::format("integer `{}`", n.unsigned_value);
    case Node::Type::Signed: return fmt::format("integer `{}`", n.signed_value);
    case Node::Type::Float: return fmt::format("floating point `{}`", float_text(n.float_value));
    case Node::Type::String: return "string " + base::debug_quoted(n.text);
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

Node from_json(const nlohmann::json& value) {
  Node n;
  switch (value.type()) {
    // JSON text holds neither byte arrays nor discarded values; they read as null.
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: break;
    case nlohmann::json::value_t::boolean:
      n.type = Node::Type::Bool;
      n.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      n.type = Node::Type::Unsigned;
      n.unsigned_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      // Values built in code hold small non-negative numbers as signed integers.
      const auto i = value.get<std::int64_t>();
      n.type = i >= 0 ? Node::Type::Unsigned : Node::Type::Signed;
      n.unsigned_value = static_cast<std::uint64_t>(i);
      n.signed_value = i;
      break;
    }
    case nlohmann::json::value_t::number_float:
      n.type = Node::Type::Float;
      n.float_value = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.type = Node::Type::String;
      n.text = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.type = Node::Type::Array;
      for (const auto& item : value) n.items.push_back(from_json(item));
      break;
    case nlohmann::json::value_t::object:
      n.type = Node::Type::Object;
      for (const auto& [key, member] : value.items()) {
        n.members.push_back(Member{key, from_json(member)});
        n.key_ends.push_back(0);
      }
      break;
  }
  return n;
}

std::string with_position(std::string_view text, const Failure& f) {
  const std::size_t offset = std::min(f.offset, text.size());
  const auto before = text.substr(0, offset);
  const auto last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return fmt::format("{} at line {} column {}", f.description, line, offset - line_start);
}

std::expected<Node, Failure> parse_tree(std::string_view text) {
  if (auto tree = parse_well_formed(text)) return std::move(*tree);
  return parse_with_errors(text);
}

std::expected<Node, Failure> parse_with_errors(std::string_view text) {
  // A byte-order mark is not white space and cannot start a value.
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF)
    return std::unexpected(Failure{"expected value", 1});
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

}  // namespace mirrel::ipc::protocol::json_tree
