// history.max_age_days: read by the daemon alone; a wrong value is its error, while the shared
// configuration (the picker's) reads the same file as before.
#include "mirrel_daemon/core/daemon_only_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mirrel/config/types.hpp"
#include "test_support/temp_dir.hpp"

namespace {

TEST(DaemonOnlyConfig, MaxAgeDaysIsAWholeNumberOfDaysAndNeverTheSharedReadersConcern) {
  struct Case {
    const char* toml;
    std::optional<std::uint64_t> days;  // nothing: an error naming the key
  };
  const Case cases[] = {
      {"", 0},
      {"[history]\nmax_entries = 5\n", 0},
      {"[history]\nmax_age_days = 0\n", 0},
      {"[history]\nmax_age_days = 90\n", 90},
      {"history.max_age_days = 7\n", 7},
      {"[history]\nmax_age_days = -1\n", std::nullopt},
      {"[history]\nmax_age_days = \"90\"\n", std::nullopt},
      {"[history]\nmax_age_days = 1.5\n", std::nullopt},
      {"[history]\nmax_age_days = true\n", std::nullopt},
  };
  test_support::TempDir dir;
  const auto path = dir.path() / "config.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    std::ofstream(path) << c.toml;
    auto days = mirrel::daemon::read_max_age_days(path);
    if (c.days) {
      ASSERT_TRUE(days.has_value()) << days.error().message();
      EXPECT_EQ(*days, *c.days);
    } else {
      ASSERT_FALSE(days.has_value());
      EXPECT_EQ(days.error().kind(), mirrel::ErrorKind::Config);
      EXPECT_NE(days.error().message().find("history.max_age_days"), std::string::npos) << days.error().message();
    }
    // The picker's reader takes the file exactly as without the key.
    auto shared = mirrel::config::Config::parse(c.toml);
    EXPECT_TRUE(shared.has_value()) << shared.error().message();
  }
  EXPECT_EQ(mirrel::daemon::read_max_age_days(dir.path() / "missing.toml"), 0u);
  EXPECT_EQ(mirrel::daemon::read_max_age_days(std::nullopt), 0u);
}

}  // namespace
