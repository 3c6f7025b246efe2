// The one log call style: the filter is asked before anything is formatted, records reach the
// installed output under their targets, and MIRREL_LOG's directives read the same for every program.
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <regex>

namespace {

namespace level = spdlog::level;

// Counts how often it is formatted.
struct Counted {
  int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

// Installs an output into a memory stream and restores spdlog's default logger afterwards.
class LogOutput {
 public:
  explicit LogOutput(std::string_view filter) : previous_(spdlog::default_logger()) {
    stream_ = open_memstream(&buffer_, &size_);
    base::log::install(*base::LogFilter::parse(filter), stream_, false);
  }
  LogOutput(const LogOutput&) = delete;
  LogOutput& operator=(const LogOutput&) = delete;
  ~LogOutput() {
    spdlog::set_default_logger(previous_);
    base::log::set_filter(base::LogFilter::at(level::trace));
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_ = nullptr;
};

TEST(Log, FormatsNothingForARecordTheFilterHolds) {
  LogOutput output("warn,mirrel::daemon::store=debug");
  int formatted = 0;
  base::log::debug("mirrel::daemon::requests", "request {}", Counted{&formatted});
  base::log::info("mirrel::config", "{}", Counted{&formatted});
  base::log::trace("mirrel::daemon::store", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(output.text(), "");
  base::log::debug("mirrel::daemon::store::open", "kept {}", Counted{&formatted});
  base::log::warn("mirrel::config", "{} and {}", Counted{&formatted}, 3);
  EXPECT_EQ(formatted, 2);
  const std::string text = output.text();
  const std::regex lines(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG mirrel::daemon::store::open: kept counted
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN mirrel::config: counted and 3
)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(Log, FollowsTheFilterAndTheOutputThatReplacedThem) {
  LogOutput first("info");
  base::log::info("a::b", "one");
  base::log::set_filter(base::LogFilter::at(level::err));
  base::log::info("a::b", "hidden");
  base::log::error("a::b", "two");
  EXPECT_NE(first.text().find("a::b: one\n"), std::string::npos);
  EXPECT_EQ(first.text().find("hidden"), std::string::npos);
  EXPECT_NE(first.text().find("a::b: two\n"), std::string::npos);
  {
    // The target's logger was made for the first output; records now belong to the second.
    LogOutput second("info");
    base::log::info("a::b", "three");
    EXPECT_NE(second.text().find("a::b: three\n"), std::string::npos);
  }
  EXPECT_EQ(first.text().find("three"), std::string::npos);
}

struct DefaultCase {
  const char* filter;
  level::level_enum configured;
  const char* target;
  level::level_enum record;
  bool written;
};

// The daemon's level from its configuration fills in what MIRREL_LOG leaves open; a bare level
// there wins.
TEST(LogFilter, TakesTheConfiguredLevelWhereTheDirectivesGiveNone) {
  const DefaultCase cases[] = {
      {"mirrel::daemon::store=debug", level::info, "mirrel::daemon::store", level::debug, true},
      {"mirrel::daemon::store=debug", level::info, "mirrel::daemon::requests", level::debug, false},
      {"mirrel::daemon::store=debug", level::info, "mirrel::daemon::requests", level::info, true},
      {"mirrel::daemon::store=debug", level::off, "mirrel::daemon::requests", level::err, false},
      {"error,mirrel::daemon::store=debug", level::info, "mirrel::daemon::requests", level::info, false},
      {"DEBUG", level::warn, "mirrel::daemon::requests", level::debug, true},
      {"mirrel::daemon=off", level::trace, "mirrel::daemon::requests", level::err, false},
  };
  for (const auto& c : cases) {
    const auto filter = base::LogFilter::parse(c.filter);
    ASSERT_TRUE(filter.has_value()) << c.filter;
    EXPECT_EQ(filter->or_default(c.configured).enabled(c.target, c.record), c.written) << c.filter << " / " << c.target;
  }
  EXPECT_EQ(base::LogFilter::parse("warn,x=debug")->lowest(), level::debug);
  EXPECT_EQ(base::LogFilter::parse("x=off")->lowest(), level::off);
}

}  // namespace
