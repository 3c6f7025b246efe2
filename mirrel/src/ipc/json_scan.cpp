// The quick reading of well-formed reply text into the same tree as `parse_tree`. A history reply
// is tens of kilobytes and the picker's first frame waits on it; nlohmann's lexer, fed through the
// counting iterator that gives us offsets, takes several times longer than this direct scan.
// Anything this scan does not accept goes to the full reader, which words the error.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "json_tree.hpp"

namespace mirrel::ipc::protocol::json_tree {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<Node> document() {
    skip_space();
    Node root;
    if (!value(root, 0)) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool value(Node& n, std::size_t depth) {
    if (at_end() || ++values_ > kMaxTreeValues) return false;
    n.start = pos_;
    switch (peek()) {
      case '{': return object(n, depth + 1);
      case '[': return array(n, depth + 1);
      case '"': n.type = Node::Type::String; return string(n.text) && finish(n);
      case 't': return literal("true", n, Node::Type::Bool, true);
      case 'f': return literal("false", n, Node::Type::Bool, false);
      case 'n': return literal("null", n, Node::Type::Null, false);
      default: return number(n);
    }
  }

  bool finish(Node& n) {
    n.end = pos_;
    return true;
  }

  bool literal(std::string_view word, Node& n, Node::Type type, bool boolean) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    n.type = type;
    n.boolean = boolean;
    return finish(n);
  }

  bool object(Node& n, std::size_t depth) {
    if (depth > kMaxTreeDepth) return false;
    n.type = Node::Type::Object;
    ++pos_;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return finish(n);
    }
    for (;;) {
      if (at_end() || peek() != '"') return false;
      std::string key;
      if (!string(key)) return false;
      n.key_ends.push_back(pos_);
      skip_space();
      if (at_end() || peek() != ':') return false;
      ++pos_;
      skip_space();
      n.members.push_back(Member{std::move(key), Node{}});
      if (!value(n.members.back().value, depth)) return false;
      skip_space();
      if (at_end()) return false;
      if (peek() == '}') {
        ++pos_;
        return finish(n);
      }
      if (peek() != ',') return false;
      ++pos_;
      skip_space();
    }
  }

  bool array(Node& n, std::size_t depth) {
    if (depth > kMaxTreeDepth) return false;
    n.type = Node::Type::Array;
    ++pos_;
    skip_space();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return finish(n);
    }
    for (;;) {
      n.items.emplace_back();
      if (!value(n.items.back(), depth)) return false;
      skip_space();
      if (at_end()) return false;
      if (peek() == ']') {
        ++pos_;
        return finish(n);
      }
      if (peek() != ',') return false;
      ++pos_;
      skip_space();
    }
  }

  std::optional<std::uint32_t> hex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  // A string from its opening quote to just past its closing one. The whole text was checked as
  // UTF-8 first, so bytes from 0x80 up are copied as they stand.
  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      const std::size_t run = pos_;
      while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20) ++pos_;
      out.append(text_.substr(run, pos_ - run));
      if (at_end() || static_cast<unsigned char>(peek()) < 0x20) return false;
      if (peek() == '"') {
        ++pos_;
        return true;
      }
      ++pos_;  // the backslash
      if (at_end()) return false;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return false;
          std::uint32_t cp = *unit;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          base::utf8::append(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  bool digits() {
    const std::size_t first = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > first;
  }

  // The JSON number grammar; integers become unsigned or signed when they fit, as the full reader
  // makes them, and "-0" a floating-point zero.
  bool number(Node& n) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return false;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
      integer = false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
      integer = false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    finish(n);
    if (integer && !negative) {
      std::uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc{}) {
        n.type = Node::Type::Unsigned;
        n.unsigned_value = v;
        return true;
      }
    } else if (integer) {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc{}) {
        n.type = v == 0 ? Node::Type::Float : Node::Type::Signed;
        n.signed_value = v;
        n.float_value = v == 0 ? -0.0 : 0.0;
        return true;
      }
    }
    double v = 0;
    const auto parsed = std::from_chars(first, last, v);
    // Out of range is the full reader's error to word.
    if (parsed.ec != std::errc{} || parsed.ptr != last || v == std::numeric_limits<double>::infinity() ||
        v == -std::numeric_limits<double>::infinity()) {
      return false;
    }
    n.type = Node::Type::Float;
    n.float_value = v;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

std::optional<Node> parse_well_formed(std::string_view text) {
  if (!base::utf8::is_valid(text)) return std::nullopt;
  return Scanner(text).document();
}

}  // namespace mirrel::ipc::protocol::json_tree
