// Hexadecimal colour forms and the texts they are refused with.
#include "panekit_core/color.hpp"

#include <gtest/gtest.h>

using panekit_core::Color;
using panekit_core::ColorError;

namespace {

struct Accepted {
  const char* text;
  Color expected;
};

TEST(ColorFromHex, AcceptsThreeSixAndEightDigitForms) {
  const Accepted cases[] = {
      {"#1e1e2e", {30 / 255.0, 30 / 255.0, 46 / 255.0, 1.0}},
      {"1e1e2e", {30 / 255.0, 30 / 255.0, 46 / 255.0, 1.0}},
      {"##1e1e2e", {30 / 255.0, 30 / 255.0, 46 / 255.0, 1.0}},
      {"#fff", {1.0, 1.0, 1.0, 1.0}},
      {"#000", {0.0, 0.0, 0.0, 1.0}},
      {"#8Aa", {136 / 255.0, 170 / 255.0, 170 / 255.0, 1.0}},
      {"#CDD6f4", {205 / 255.0, 214 / 255.0, 244 / 255.0, 1.0}},
      {"#00000080", {0.0, 0.0, 0.0, 128 / 255.0}},
  };
  for (const auto& c : cases) {
    auto got = Color::from_hex(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

struct Refused {
  const char* text;
  const char* carried;
};

TEST(ColorFromHex, RefusesOtherFormsWithTheTextWithoutNumberSigns) {
  const Refused cases[] = {
      {"#12345", "12345"},
      {"#", ""},
      {"", ""},
      {" #abc", " #abc"},
      {"#abg", "abg"},
      {"#g00000", "g00000"},
      {"#0000000g", "0000000g"},
      {"#1234567", "1234567"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"},  // three two-byte letters, six bytes
      {"#\xc3\xa9"
       "a",
       "\xc3\xa9"
       "a"},  // three bytes, one letter non-ASCII
  };
  for (const auto& c : cases) {
    auto got = Color::from_hex(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), (ColorError{ColorError::Kind::InvalidHex, c.carried})) << c.text;
  }
}

TEST(ColorError, DebugFormNamesTheVariantAndQuotesTheText) {
  EXPECT_EQ((ColorError{ColorError::Kind::InvalidHex, "12"}).debug(), "InvalidHex(\"12\")");
  EXPECT_EQ((ColorError{ColorError::Kind::UnknownName, "teal"}).debug(), "UnknownName(\"teal\")");
}

}  // namespace
