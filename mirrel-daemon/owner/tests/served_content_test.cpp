// The targets an owned content is offered as and what each converts to, without a server.
#include "mirrel_daemon/owner/served_content.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "fake_atoms.hpp"
#include "mirrel_daemon/content/preview.hpp"

namespace mirrel::daemon {
namespace {

struct Latin1Case {
  const char* name;
  std::string utf8;
  std::optional<std::string> latin1;
};

class Utf8ToLatin1 : public ::testing::TestWithParam<Latin1Case> {};

TEST_P(Utf8ToLatin1, ConvertsExactlyTheTextsLatin1CanHold) {
  EXPECT_EQ(utf8_to_latin1(GetParam().utf8), GetParam().latin1);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8ToLatin1,
                         ::testing::Values(Latin1Case{"Empty", "", std::string()},
                                           Latin1Case{"Ascii", "plain\ttext\n", "plain\ttext\n"},
                                           Latin1Case{"AccentedLetter", "caf\xC3\xA9", "caf\xE9"},
                                           Latin1Case{"FirstAboveAscii", "\xC2\x80", "\x80"},
                                           Latin1Case{"LastLatin1", "\xC3\xBF", "\xFF"},
                                           Latin1Case{"FirstBeyondLatin1", "\xC4\x80", std::nullopt},
                                           Latin1Case{"EuroSign", "5 \xE2\x82\xAC", std::nullopt},
                                           Latin1Case{"Emoji", "\xF0\x9F\x98\x80", std::nullopt},
                                           Latin1Case{"TruncatedSequence", "caf\xC3", std::nullopt},
                                           Latin1Case{"BadContinuation", "\xC3(", std::nullopt}),
                         [](const auto& test) { return std::string(test.param.name); });

class ServedContentTest : public ::testing::Test {
 protected:
  ServedContent served(Content content, xcb_atom_t mime = XCB_ATOM_NONE) {
    return ServedContent(std::make_shared<const Content>(std::move(content)), mime, atoms_);
  }
  SelectionAtoms atoms_ = testing::fake_atoms();
};

TEST_F(ServedContentTest, Latin1TextOffersEveryTextTargetUtf8First) {
  auto content = served(Content::text("caf\xC3\xA9"));
  EXPECT_EQ(content.data_targets(), (std::vector<xcb_atom_t>{atoms_.utf8_string, atoms_.text_plain_utf8,
                                                             atoms_.text_plain, atoms_.text, atoms_.string}));
  auto string = content.convert(atoms_.string);
  ASSERT_TRUE(string);
  EXPECT_EQ(string->type, atoms_.string);
  EXPECT_EQ(*string->bytes, "caf\xE9");
}

TEST_F(ServedContentTest, TextBeyondLatin1IsNotOfferedAsString) {
  auto content = served(Content::text("\xE6\x97\xA5\xE6\x9C\xAC"));
  EXPECT_EQ(std::count(content.data_targets().begin(), content.data_targets().end(), atoms_.string), 0);
  EXPECT_FALSE(content.convert(atoms_.string));
  ASSERT_TRUE(content.convert(atoms_.utf8_string));
  EXPECT_EQ(*content.convert(atoms_.utf8_string)->bytes, "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST_F(ServedContentTest, EachTextTargetCarriesTheUtf8BytesUnderItsOwnTypeButTextAnswersUtf8String) {
  auto content = served(Content::text("\xE2\x82\xAC 5"));
  for (xcb_atom_t target : {atoms_.utf8_string, atoms_.text_plain_utf8, atoms_.text_plain, atoms_.text}) {
    auto data = content.convert(target);
    ASSERT_TRUE(data) << target;
    EXPECT_EQ(*data->bytes, "\xE2\x82\xAC 5");
    EXPECT_EQ(data->type, target == atoms_.text ? atoms_.utf8_string : target);
  }
}

TEST_F(ServedContentTest, ConversionsShareTheContentsBytesInsteadOfCopyingThem) {
  auto shared = std::make_shared<const Content>(Content::text(std::string(1 << 20, 'a')));
  ServedContent content(shared, XCB_ATOM_NONE, atoms_);
  // ASCII is its own Latin-1 form, so even STRING needs no copy of a large text.
  for (xcb_atom_t target : {atoms_.utf8_string, atoms_.text, atoms_.string}) {
    EXPECT_EQ(content.convert(target)->bytes->data(), shared->bytes.data()) << target;
  }
}

TEST_F(ServedContentTest, ImageIsOfferedOnlyAsItsMimeType) {
  const std::string png("\x89PNG\r\n\x1A\n\0\0", 10);
  auto content = served(Content::image("image/png", png), atoms_.image_png);
  EXPECT_EQ(content.data_targets(), std::vector<xcb_atom_t>{atoms_.image_png});
  auto data = content.convert(atoms_.image_png);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type, atoms_.image_png);
  EXPECT_EQ(*data->bytes, png);
  for (xcb_atom_t target : {atoms_.utf8_string, atoms_.text, atoms_.string})
    EXPECT_FALSE(content.convert(target)) << target;
}

TEST_F(ServedContentTest, NoneAndUnknownTargetsAreRefused) {
  auto content = served(Content::text("x"));
  EXPECT_FALSE(content.convert(XCB_ATOM_NONE));
  EXPECT_FALSE(content.convert(999));
}

}  // namespace
}  // namespace mirrel::daemon
