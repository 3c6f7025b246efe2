// Base64 against the standard's vectors, every byte value, large inputs and broken texts.
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <random>

using base::base64_decode;
using base::base64_encode;

namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text) << text;
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLengthRemainder) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t cut = 0; cut < 4; ++cut) {
    const std::string input = bytes.substr(cut);
    EXPECT_EQ(base64_decode(base64_encode(input)), input) << cut;
  }
}

TEST(Base64, RoundTripsSixteenMegabytes) {
  std::mt19937 random(7);
  std::string bytes(16 * 1024 * 1024 + 1, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string text = base64_encode(bytes);
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(base64_decode(text), bytes);
}

TEST(Base64, RefusesBrokenTextSayingWhatAndWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9", "base64 text of 3 characters is not a multiple of 4 long"},
      {"Zm9v\n", "base64 text of 5 characters is not a multiple of 4 long"},
      {"Zm 9", "invalid base64 character byte 0x20 at offset 2"},
      {"Zm9vYmE*", "invalid base64 character '*' at offset 7"},
      {"Zm-v", "invalid base64 character '-' at offset 2"},  // the URL alphabet is not this one
      {"Zg==Zm9v", "misplaced base64 padding at offset 2"},
      {"Z===", "misplaced base64 padding at offset 1"},
      {"====", "misplaced base64 padding at offset 0"},
      {std::string("Zm9\xc3", 4), "invalid base64 character byte 0xc3 at offset 3"},
  };
  for (const auto& [text, error] : cases) {
    const auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

}  // namespace
