// Entry previews, sizes, UTF-8 repair, Latin-1, local time and image types.
#include "mirrel_daemon/content/preview.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "test_support/env_guard.hpp"

using namespace mirrel::daemon;
using namespace std::string_literals;

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TextPreview, CollapsesWhiteSpaceTrimsAndCutsAtOneHundredCharacters) {
  const std::string a99 = repeat("a", 99);
  const struct {
    const char* name;
    std::string text;
    std::string preview;
  } cases[] = {
      {"plain text is kept", "hello world", "hello world"},
      {"empty", "", ""},
      {"only white space of every kind", " \t\n\r\v\f\u00A0\u2028\u2029\u3000\u0085\u2003", ""},
      {"ends trimmed", "  \n\thello\r\n  ", "hello"},
      {"mixed runs become one space", "a \t\n b\u00A0\u2028c\u3000\u2029d\v\fe\r\nf\u202F\u205Fg", "a b c d e f g"},
      {"zero-width space is not white space", "a\u200Bb", "a\u200Bb"},
      {"exactly one hundred", repeat("x", 100), repeat("x", 100)},
      {"cut after one hundred", repeat("x", 150), repeat("x", 100)},
      {"a four-byte character in the hundredth place is whole", a99 + "😀" + "b", a99 + "😀"},
      {"a hundred four-byte characters", repeat("😀", 101), repeat("😀", 100)},
      {"a collapsed space can be the hundredth character", a99 + "\n\n\tb", a99 + " "},
      {"a long run counts as one", "a" + repeat(" \n", 5000) + "b", "a b"},
      {"white space at the cut is trimmed", a99 + "b" + repeat(" ", 10), a99 + "b"},
      {"malformed bytes read as U+FFFD", "a\xFF\xC0 b", "a\uFFFD\uFFFD b"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_preview(c.text), c.preview) << c.name;
}

// The text lies in a 10 MiB mapping whose pages after the first are inaccessible: reading past
// what the preview needs would crash the test.
TEST(TextPreview, ReadsOnlyTheStartOfATenMebibyteText) {
  const std::size_t size = 10 * 1024 * 1024;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* bytes = static_cast<char*>(map);
  const std::string start = "\n\n  " + repeat("word\t", 60);
  start.copy(bytes, start.size());
  ASSERT_EQ(mprotect(bytes + page, size - page, PROT_NONE), 0);

  const std::string preview = text_preview(std::string_view(bytes, size));
  EXPECT_EQ(preview, repeat("word ", 20));
  munmap(map, size);
}

constexpr char kPngHeader1920x1080[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x07\x80\x00\x00\x04\x38\x08\x06"
    "\x00\x00\x00\xe8\xd3\xc1\x43";
const std::string kPng(kPngHeader1920x1080, sizeof kPngHeader1920x1080 - 1);

std::string png_with(std::size_t at, std::string_view replacement) {
  std::string png = kPng;
  png.replace(at, replacement.size(), replacement);
  return png;
}

TEST(ImagePreview, ShowsPngDimensionsOnlyFromAWholeBelievableHeader) {
  const std::string padded = kPng + std::string(234 * 1024 + 100 - kPng.size(), '\0');
  const struct {
    const char* name;
    std::string mime;
    std::string bytes;
    std::string preview;
  } cases[] = {
      {"a real header", "image/png", padded, "image/png 1920x1080, 234 KiB"},
      {"the header alone", "image/png", kPng, "image/png 1920x1080, 33 B"},
      {"truncated inside the width", "image/png", kPng.substr(0, 18), "image/png, 18 B"},
      {"truncated before the last IHDR field", "image/png", kPng.substr(0, 28), "image/png, 28 B"},
      {"IHDR length is not 13", "image/png", png_with(8, std::string("\0\0\0\x0e", 4)), "image/png, 33 B"},
      {"first chunk is not IHDR", "image/png", png_with(12, "IDAT"), "image/png, 33 B"},
      {"zero width", "image/png", png_with(16, std::string(4, '\0')), "image/png, 33 B"},
      {"height above 2^31-1", "image/png", png_with(20, "\x80\0\0\x01"s), "image/png, 33 B"},
      {"no signature", "image/png", png_with(0, "X"), "image/png, 33 B"},
      {"other types show type and size", "image/jpeg", "\xFF\xD8\xFF" + std::string(12 * 1024 + 5, 'j'),
       "image/jpeg, 12 KiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(image_preview(c.mime, c.bytes), c.preview) << c.name;
}

TEST(HumanSize, BytesThenWholeKibibytesThenMebibytesWithOneDecimal) {
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},       {1024, "1 KiB"},      {2047, "1 KiB"}, {1048575, "1023 KiB"},
      {1048576, "1.0 MiB"}, {20000000, "19.1 MiB"}, {1572864, "1.5 MiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
}

TEST(RepairUtf8, ReplacesEachMaximalInvalidSequenceWithOneReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"héllo 😀 €", "héllo 😀 €"},
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong '/', C0 never starts a sequence
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xF0\x80\x80\xAF", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate U+D800
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"ab\xE2\x82", "ab\uFFFD"},                        // truncated at the end: one replacement
      {"ab\xF0\x9F\x98", "ab\uFFFD"},
      {"\xE2\x82x", "\uFFFDx"},      // cut short by an ASCII byte
      {"\x80\xBF", "\uFFFD\uFFFD"},  // lone continuation bytes
      {"\xFF\xFE", "\uFFFD\uFFFD"},
      {"\xC3", "\uFFFD"},
  };
  for (const auto& [bytes, repaired] : cases) EXPECT_EQ(repair_utf8(bytes), repaired) << bytes;
}

TEST(Latin1, ConvertsBothWaysAndRefusesWhatLatin1CannotHold) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9 \xFF\xA0"), "café ÿ\u00A0");
  EXPECT_EQ(latin1_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(utf8_to_latin1("café ÿ"), std::optional<std::string>("caf\xE9 \xFF"));
  EXPECT_EQ(utf8_to_latin1(""), std::optional<std::string>(""));
  EXPECT_EQ(utf8_to_latin1("price €5"), std::nullopt);
  EXPECT_EQ(utf8_to_latin1("\xE9t\xE9"), std::nullopt);  // Latin-1 bytes are not UTF-8
}

// Runs `check` with TZ set to `zone`, then restores the process's own zone.
template <class Check>
void in_zone(const char* zone, Check check) {
  {
    test_support::EnvGuard env;
    env.set("TZ", zone);
    tzset();
    check();
  }
  tzset();
}

TEST(LocalTimestamp, FormatsInTheLocalZone) {
  const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  in_zone("UTC0", [&] { EXPECT_EQ(local_timestamp(moment), "2023-11-14 22:13:20"); });
  in_zone("XST-3", [&] { EXPECT_EQ(local_timestamp(moment), "2023-11-15 01:13:20"); });
}

TEST(IsBlank, TrueOnlyForEmptyOrWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\u00A0\u3000"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\u200B"));
  EXPECT_FALSE(is_blank(std::string(1, '\0')));
}

}  // namespace
