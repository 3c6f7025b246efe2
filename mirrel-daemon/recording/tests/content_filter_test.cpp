// The recording filter: length limits, ignore patterns with bounded matching, ignored classes.
#include "mirrel_daemon/recording/content_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"

using mirrel::config::Config;
using mirrel::daemon::ContentFilter;
using mirrel::daemon::WindowClass;

namespace {

ContentFilter make_filter(const Config& config) {
  auto filter = ContentFilter::create(config);
  EXPECT_TRUE(filter.has_value()) << filter.error().message();
  return std::move(*filter);
}

struct Rejection {
  const char* name;
  Config (*config)();
  std::string text;
  std::optional<std::string_view> reason;
};

Config defaults() { return Config{}; }
Config keep_empty() {
  Config c;
  c.behavior.ignore_empty = false;
  c.behavior.min_length = 0;
  return c;
}
Config keep_empty_min_one() {
  Config c;
  c.behavior.ignore_empty = false;
  return c;
}
Config between_four_and_six() {
  Config c;
  c.behavior.min_length = 4;
  c.behavior.max_length = 6;
  return c;
}
Config patterns() {
  Config c;
  c.filters.ignore_patterns = {"^\\d{4}( ?\\d{4}){3}$", "(?i)password", "^.$", "(a+)+$"};
  return c;
}

TEST(ContentFilter, RejectsTextsByEmptinessLengthAndPattern) {
  const Rejection cases[] = {
      {"empty text", defaults, "", "empty"},
      {"white space of every kind", defaults, " \t\r\n\u00A0\u2028\u3000", "empty"},
      {"one character is recorded", defaults, "x", std::nullopt},
      {"white space kept when empty texts are not ignored", keep_empty, " \n", std::nullopt},
      {"empty text kept when nothing forbids it", keep_empty, "", std::nullopt},
      {"empty text still too short for min_length 1", keep_empty_min_one, "", "too short"},
      {"below min_length", between_four_and_six, "abc", "too short"},
      {"lengths count bytes, not characters", between_four_and_six, "éé", std::nullopt},
      {"at max_length", between_four_and_six, "abcdef", std::nullopt},
      {"above max_length", between_four_and_six, "abcdefg", "too long"},
      {"blank beats too short", between_four_and_six, " ", "empty"},
      {"card number pattern", patterns, "1234 5678 9012 3456", "ignore pattern"},
      {"pattern anywhere in the text", patterns, "my PassWord is hunter2", "ignore pattern"},
      {"UTF mode: one character of two bytes is one dot", patterns, "é", "ignore pattern"},
      {"no pattern matches", patterns, "an ordinary sentence", std::nullopt},
      {"the backtracking pattern still matches plainly", patterns, "baaa", "ignore pattern"},
      // Without the match limit this takes about 2^40 steps; with it the match gives up, and a
      // pattern that could not be decided keeps the text out rather than letting it through.
      {"catastrophic backtracking counts as a match", patterns, std::string(40, 'a') + "b", "ignore pattern"},
      // A limit hit at one starting point ends the whole match rather than moving on to the next.
      {"and gives up once on a long text", patterns, std::string(1 << 20, 'a') + "b", "ignore pattern"},
      {"malformed UTF-8 is no match, not a failure", patterns, "pass\xFFword", std::nullopt},
  };
  for (const auto& c : cases) {
    const ContentFilter filter = make_filter(c.config());
    EXPECT_EQ(filter.reject_text(c.text), c.reason) << c.name;
  }
}

TEST(ContentFilter, APatternHittingALimitIsNamedOnceAtWarnAndTheTextNever) {
  Config config;
  config.filters.ignore_patterns = {"unrelated", "(a+)+$"};
  const ContentFilter filter = make_filter(config);
  const std::string text = "token-" + std::string(40, 'a') + "b";
  test_support::LogCapture log;
  EXPECT_EQ(filter.reject_text(text), "ignore pattern");
  EXPECT_EQ(filter.reject_text(text), "ignore pattern");
  std::vector<test_support::LogRecord> warnings;
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find("token-"), std::string::npos) << record.message;
    if (record.level >= spdlog::level::warn) warnings.push_back(record);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "mirrel::daemon::filter");
  EXPECT_NE(warnings[0].message.find("\"(a+)+$\""), std::string::npos) << warnings[0].message;
}

TEST(ContentFilter, PatternThatDoesNotCompileNamesItsTextOffsetAndReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"ok(unclosed", "regex error: ignore pattern \"ok(unclosed\" at offset 11: missing closing parenthesis"},
      {"a{2,1}", "regex error: ignore pattern \"a{2,1}\" at offset 5: numbers out of order in {} quantifier"},
      {"\\C", "regex error: ignore pattern \"\\\\C\" at offset 2: using \\C is disabled by the application"},
  };
  for (const auto& [pattern, text] : cases) {
    Config config;
    config.filters.ignore_patterns = {"fine", pattern};
    auto filter = ContentFilter::create(config);
    ASSERT_FALSE(filter.has_value()) << pattern;
    EXPECT_EQ(filter.error().kind(), mirrel::ErrorKind::Regex);
    EXPECT_EQ(filter.error().message(), text);
  }
}

TEST(ContentFilter, IgnoresOwnersWhoseInstanceOrClassMatchesIgnoringCase) {
  Config config;
  config.filters.ignore_classes = {"KeePassXC", "Firefox", "ÉDITEUR", ""};
  const ContentFilter filter = make_filter(config);
  const std::pair<WindowClass, bool> cases[] = {
      {{"keepassxc", "KeePassXC"}, true},
      {{"navigator", "firefox"}, true},
      {{"FIREFOX", "Something"}, true},
      {{"éditeur", "x"}, true},
      {{"keepass", "KeePass"}, false},
      {{"fire", "fox"}, false},
      {{"", ""}, false},  // an empty name in the list matches nothing
  };
  for (const auto& [owner, ignored] : cases) {
    EXPECT_EQ(filter.ignores(owner), ignored) << owner.instance << " / " << owner.class_name;
  }
  EXPECT_FALSE(make_filter(Config{}).ignores({"anything", "Anything"}));
}

}  // namespace
