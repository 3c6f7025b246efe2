// Bytes from selection owners to UTF-8: repair of ill-formed input and Latin-1 decoding.
#include <gtest/gtest.h>

#include <string>

#include "mirrel_daemon/content/preview.hpp"

namespace mirrel::daemon {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(RepairUtf8, KeepsWellFormedTextAndReplacesEachMaximalIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii, longer than eight bytes", "plain ascii, longer than eight bytes"},
      {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\x80\x80", fffd + fffd},  // lone continuation bytes, one each
      {"a\xF0\x9F"
       " b",
       "a" + fffd + " b"},                              // truncated 4-byte sequence: one
      {"\xE2\x82", fffd},                               // truncated at the end
      {"\xC0\xAF", fffd + fffd},                        // overlong lead byte
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong 3-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // UTF-16 surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF5", fffd},
      {"12345678\xFF"
       "12345678",
       "12345678" + fffd + "12345678"},  // after the ASCII fast path
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(repair_utf8(input), expected) << ::testing::PrintToString(input);
    // Handed over whole, valid text comes back as it is, and the rest is repaired the same way.
    EXPECT_EQ(repair_utf8(std::string(input)), expected) << ::testing::PrintToString(input);
  }
}

TEST(Latin1ToUtf8, MapsEachByteToTheCodePointOfItsValue) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(latin1_to_utf8("\x7F\x80\xFF"), "\x7F\xC2\x80\xC3\xBF");
  EXPECT_EQ(latin1_to_utf8(""), "");
}

}  // namespace
}  // namespace mirrel::daemon
