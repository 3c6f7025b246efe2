// Level names, the five-column level text, the UTC timestamp and the plain log line.
#include "base/log_format.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

namespace level = spdlog::level;

TEST(LogLevel, NamesReadAsTheirLevelsAndNothingElseDoes) {
  const std::pair<const char*, std::optional<level::level_enum>> cases[] = {
      {"trace", level::trace},  {"debug", level::debug}, {"info", level::info},   {"warn", level::warn},
      {"warning", level::warn}, {"error", level::err},   {"off", level::off},     {"err", std::nullopt},
      {"INFO", std::nullopt},   {"", std::nullopt},      {"info ", std::nullopt}, {"critical", std::nullopt},
  };
  for (const auto& [name, parsed] : cases) EXPECT_EQ(base::parse_log_level(name), parsed) << name;
}

TEST(LogLevel, TextTakesFiveColumnsForEveryLevel) {
  const std::pair<level::level_enum, std::string_view> cases[] = {
      {level::trace, "TRACE"}, {level::debug, "DEBUG"}, {level::info, " INFO"},
      {level::warn, " WARN"},  {level::err, "ERROR"},   {level::critical, "ERROR"},
  };
  for (const auto& [lvl, text] : cases) EXPECT_EQ(base::log_level_text(lvl), text) << text;
}

TEST(LogLine, IsTimeLevelTargetAndMessageOnOneLine) {
  EXPECT_EQ(base::format_log_line("2025-03-07T09:05:01.250000Z", level::warn, "mirrel::store", "full"),
            "2025-03-07T09:05:01.250000Z  WARN mirrel::store: full\n");
}

TEST(LogLine, TimestampIsUtcWithMicroseconds) {
  const std::string t = base::utc_timestamp();
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)"))) << t;
}

}  // namespace
