// Where the history database goes: the configured path, XDG_DATA_HOME, or the home folder.
#include "mirrel_daemon/history/history_path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support/env_guard.hpp"

using mirrel::config::HistoryConfig;
using mirrel::daemon::history_path;
namespace fs = std::filesystem;

namespace {

TEST(HistoryPath, ConfiguredPathThenAbsoluteXdgDataHomeThenHome) {
  HistoryConfig configured;
  configured.persist_path = "relative/kept.db";
  const struct {
    const char* name;
    HistoryConfig config;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  } cases[] = {
      {"configured path wins as written", configured, "/xdg", "/home/u", fs::path("relative/kept.db")},
      {"absolute XDG_DATA_HOME", {}, "/xdg", "/home/u", fs::path("/xdg/mirrel/history.sqlite3")},
      {"relative XDG_DATA_HOME is ignored",
       {},
       "xdg",
       "/home/u",
       fs::path("/home/u/.local/share/mirrel/history.sqlite3")},
      {"empty XDG_DATA_HOME is ignored", {}, "", "/home/u", fs::path("/home/u/.local/share/mirrel/history.sqlite3")},
      {"no XDG_DATA_HOME", {}, std::nullopt, "/home/u", fs::path("/home/u/.local/share/mirrel/history.sqlite3")},
  };
  for (const auto& c : cases) {
    test_support::EnvGuard env;
    env.set("XDG_DATA_HOME", c.xdg).set("HOME", c.home);
    EXPECT_EQ(history_path(c.config), c.expected) << c.name;
  }
}

TEST(HistoryPath, WithoutHomeUsesThePasswordDatabase) {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
    GTEST_SKIP() << "this user has no password database entry with a home folder";
  }
  const fs::path expected = fs::path(entry->pw_dir) / ".local/share/mirrel/history.sqlite3";
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    test_support::EnvGuard env;
    env.set("XDG_DATA_HOME", std::nullopt).set("HOME", home);
    EXPECT_EQ(history_path({}), expected);
  }
}

}  // namespace
