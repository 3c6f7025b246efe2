// Log filter directives and the log line format.
#include "logging.hpp"

#include <gtest/gtest.h>

#include "test_support/env_guard.hpp"
#include "timing.hpp"

using mirrel_picker::logging::format_line;
using mirrel_picker::logging::LogFilter;
namespace level = spdlog::level;

namespace {

struct FilterCase {
  const char* filter;
  const char* target;
  level::level_enum level;
  bool enabled;
};

TEST(LogFilter, DirectivesCoverTheirTargetAndThoseBelowIt) {
  const FilterCase cases[] = {
      {"warn", "mirrel::config::types", level::warn, true},
      {"warn", "mirrel::config::types", level::info, false},
      {"debug", "panekit_x11::monitor", level::debug, true},
      {"panekit_x11=debug", "panekit_x11::monitor", level::debug, true},
      {"panekit_x11=debug", "panekit_x11", level::debug, true},
      {"panekit_x11=debug", "panekit_x11_other", level::err, false},  // not below it, and no default
      {"panekit_x11=debug", "mirrel::config::types", level::warn, false},
      {"warn,panekit_x11::monitor=debug", "panekit_x11::monitor", level::debug, true},
      {"warn,panekit_x11::monitor=debug", "panekit_x11::window", level::debug, false},
      {"warn,panekit_x11::monitor=debug", "panekit_x11::window", level::warn, true},
      {"panekit_x11=error,panekit_x11::monitor=trace", "panekit_x11::monitor", level::trace, true},
      {"panekit_x11=error,panekit_x11::monitor=trace", "panekit_x11::window", level::warn, false},
      {"mirrel", "mirrel::config::types", level::trace, true},
      {"off", "mirrel::config::types", level::err, false},
      {"INFO", "x", level::info, true},
      {"info,", "x", level::info, true},
  };
  for (const auto& c : cases) {
    auto filter = LogFilter::parse(c.filter);
    ASSERT_TRUE(filter.has_value()) << c.filter;
    EXPECT_EQ(filter->enabled(c.target, c.level), c.enabled) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, UnparsableEmptyOrUnsetFallsBackToWarn) {
  // Set but empty, or separators and blanks only, is no filter at all: read as unset.
  for (const char* bad : {"x=loud", "=debug", "a b=info", "a=debug=x", "x-y", "", ",", " , ,", "\t"}) {
    EXPECT_FALSE(LogFilter::parse(bad).has_value()) << bad;
    test_support::EnvGuard env;
    env.set("MIRREL_LOG", std::string(bad));
    const LogFilter filter = mirrel_picker::logging::filter_from_env();
    EXPECT_TRUE(filter.enabled("mirrel::config::types", level::warn));
    EXPECT_FALSE(filter.enabled("mirrel::config::types", level::info));
  }
  test_support::EnvGuard env;
  env.set("MIRREL_LOG", std::nullopt);
  EXPECT_TRUE(mirrel_picker::logging::filter_from_env().enabled("panekit_x11::monitor", level::warn));
  EXPECT_FALSE(mirrel_picker::logging::filter_from_env().enabled("panekit_x11::monitor", level::debug));
}

// Timing records are for benchmarks: a bare level keeps to the records the README lists.
TEST(TimingRecords, AreShownOnlyToAFilterThatNamesTheirTarget) {
  const std::pair<const char*, bool> cases[] = {
      {"debug", false},
      {"trace", false},
      {"warn", false},
      {"mirrel_picker::timing=debug", true},
      {"mirrel_picker::timing", true},
      {"mirrel_picker=debug", true},
      {"trace,mirrel_picker=trace", true},
      {"debug,mirrel_picker=info", false},
      {"debug,mirrel_picker::timing=off", false},
      {"mirrel=debug", false},
      {"mirrel_picker::ui=debug", false},
  };
  for (const auto& [text, shown] : cases) {
    auto filter = LogFilter::parse(text);
    ASSERT_TRUE(filter.has_value()) << text;
    EXPECT_EQ(mirrel_picker::timing::enabled_by(*filter), shown) << text;
  }
}

TEST(LogLine, PlainFormRightAlignsTheLevel) {
  const char* t = "2025-03-07T09:05:01.250000Z";
  EXPECT_EQ(format_line(t, level::warn, "mirrel::config::types", "Failed", false),
            "2025-03-07T09:05:01.250000Z  WARN mirrel::config::types: Failed\n");
  EXPECT_EQ(format_line(t, level::info, "a", "m", false), "2025-03-07T09:05:01.250000Z  INFO a: m\n");
  EXPECT_EQ(format_line(t, level::debug, "a", "m", false), "2025-03-07T09:05:01.250000Z DEBUG a: m\n");
  EXPECT_EQ(format_line(t, level::trace, "a", "m", false), "2025-03-07T09:05:01.250000Z TRACE a: m\n");
  EXPECT_EQ(format_line(t, level::err, "a", "m", false), "2025-03-07T09:05:01.250000Z ERROR a: m\n");
}

TEST(LogLine, StyledFormDimsTimeAndTargetAndColoursTheLevel) {
  EXPECT_EQ(format_line("T", level::warn, "tgt", "msg", true),
            "\x1b[2mT\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mtgt:\x1b[0m msg\n");
  const std::pair<level::level_enum, const char*> colours[] = {{level::trace, "\x1b[35mTRACE"},
                                                               {level::debug, "\x1b[34mDEBUG"},
                                                               {level::info, "\x1b[32m INFO"},
                                                               {level::warn, "\x1b[33m WARN"},
                                                               {level::err, "\x1b[31mERROR"}};
  for (const auto& [lvl, coloured] : colours) {
    EXPECT_NE(format_line("T", lvl, "t", "m", true).find(coloured), std::string::npos) << coloured;
  }
}

}  // namespace
