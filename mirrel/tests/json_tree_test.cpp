// The quick scan of well-formed text must build exactly the tree nlohmann's parser builds, offsets
// included (errors found later point with them), and must leave every other text to that parser.
#include "ipc/json_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using mirrel::ipc::protocol::json_tree::Node;
namespace json_tree = mirrel::ipc::protocol::json_tree;

// Why two trees differ, or empty when they are the same.
std::string difference(const Node& a, const Node& b, const std::string& path = "$") {
  const auto at = [&](const char* what) { return path + ": " + what; };
  if (a.type != b.type) return at("type");
  if (a.start != b.start || a.end != b.end) {
    return at("offsets") + " " + std::to_string(a.start) + "-" + std::to_string(a.end) + " vs " +
           std::to_string(b.start) + "-" + std::to_string(b.end);
  }
  if (a.boolean != b.boolean || a.unsigned_value != b.unsigned_value || a.signed_value != b.signed_value) {
    return at("value");
  }
  if (a.float_value != b.float_value || std::signbit(a.float_value) != std::signbit(b.float_value)) {
    return at("float value");
  }
  if (a.text != b.text) return at("text");
  if (a.key_ends != b.key_ends) return at("key offsets");
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return at("size");
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (auto d = difference(a.items[i], b.items[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].key != b.members[i].key) return at("key");
    if (auto d = difference(a.members[i].value, b.members[i].value, path + "." + a.members[i].key); !d.empty()) {
      return d;
    }
  }
  return {};
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(QuickScan, BuildsTheSameTreeAsTheFullParser) {
  const std::string cases[] = {
      R"({"success":true,"data":[{"id":7,"preview":"caf\u00e9 \"q\" \\ \/ \b\f\n\r\t","size":0}],"error":null})",
      " \t\r\n{ \"a\" : [ 1 , -2 , 3.5 , -0 , 0 , -0.0 , 1e3 , 2E-2 , 1.5e+2 ] , \"b\" : { } , \"c\" : [ ] } \n",
      R"({"id":1,"id":2,"id":3})",
      R"(["\ud83d\ude00 \u0041\u00DF\u4e2d", "é ü 中 😀", "\u0000"])",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "[true,false,null]",
      "  12  ",
      "\"\"",
      nested(127),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto quick = json_tree::parse_well_formed(text);
    const auto full = json_tree::parse_with_errors(text);
    ASSERT_TRUE(full.has_value()) << full.error().description;
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(difference(*quick, *full), "");
  }
}

TEST(QuickScan, LeavesEveryOtherTextToTheFullParser) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "1e999",
      "tru",
      "nul",
      "[1] x",
      "\"\\x\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\u12g4\"",
      "\"tab\there\"",
      "\"unterminated",
      std::string("\"\xff\""),
      std::string("1\0", 2),
      "\xef\xbb\xbf{}",
      nested(128),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(json_tree::parse_well_formed(text).has_value());
    EXPECT_FALSE(json_tree::parse_tree(text).has_value());
  }
}

}  // namespace
