// Configuration loading, its fall-back and warning, and the derived paths.
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirrel/config/types.hpp"
#include "test_support/env_guard.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/temp_dir.hpp"

using mirrel::config::Config;
using test_support::EnvGuard;
using test_support::LogCapture;
using test_support::TempDir;

namespace {

// A home folder of its own with XDG_CONFIG_HOME pointing below it.
class ConfigFile : public ::testing::Test {
 protected:
  ConfigFile() { env_.set("HOME", dir_.path().string()).set("XDG_CONFIG_HOME", (dir_.path() / "cfg").string()); }
  std::filesystem::path file() const { return dir_.path() / "cfg" / "mirrel" / "config.toml"; }
  void write(std::string_view text) const { dir_.write("cfg/mirrel/config.toml", text); }

  TempDir dir_;
  EnvGuard env_;
};

TEST_F(ConfigFile, MissingFileGivesDefaultsWithoutWarning) {
  LogCapture logs;
  EXPECT_EQ(Config::load_default(), Config{});
  EXPECT_TRUE(logs.records().empty());
}

struct Loaded {
  const char* name;
  const char* text;
  Config (*expected)();
};

TEST_F(ConfigFile, ValidFilesLoadAgainstTheSchema) {
  const Loaded cases[] = {
      {"empty file", "", [] { return Config{}; }},
      {"relative socket path stays relative", "[daemon]\nsocket_path = \"relative/s.sock\"\n",
       [] {
         Config c;
         c.daemon.socket_path = "relative/s.sock";
         return c;
       }},
      {"tilde is not expanded", "[daemon]\nsocket_path = '~/s.sock'\n",
       [] {
         Config c;
         c.daemon.socket_path = "~/s.sock";
         return c;
       }},
      {"unknown sections and keys are ignored", "[ui]\nx = 1\n[history]\ncolour = \"red\"\nmax_entries = 5\n",
       [] {
         Config c;
         c.history.max_entries = 5;
         return c;
       }},
      {"only log_level in daemon", "[daemon]\nlog_level = \"debug\"\n",
       [] {
         Config c;
         c.daemon.log_level = "debug";
         return c;
       }},
      {"inline tables and every quoting",
       "behavior = { min_length = 0, max_length = 9223372036854775807 }\n"
       "filters = { ignore_patterns = [\"a\", 'b', \"\"\"c\"\"\"], ignore_classes = [] }\n",
       [] {
         Config c;
         c.behavior.min_length = 0;
         c.behavior.max_length = 9223372036854775807ull;
         c.filters.ignore_patterns = {"a", "b", "c"};
         return c;
       }},
      {"every key",
       "[history]\nmax_entries = 7\npersist = false\npersist_path = \"/h\"\n"
       "[behavior]\nwatch_primary = false\nwatch_clipboard = false\ndeduplicate = false\n"
       "ignore_empty = false\nmin_length = 2\nmax_length = 3\nmax_image_size = 4\n"
       "poll_interval_ms = 5\nprimary_debounce_ms = 6\n"
       "[filters]\nignore_classes = [\"KeePass\"]\n"
       "[daemon]\nsocket_path = \"\"\nlog_file = \"/l\"\n",
       [] {
         Config c;
         c.history = {7, false, "/h"};
         c.behavior = {false, false, false, false, 2, 3, 4, 5, 6};
         c.filters.ignore_classes = {"KeePass"};
         c.daemon.socket_path = "";
         c.daemon.log_file = "/l";
         return c;
       }},
  };
  for (const auto& c : cases) {
    write(c.text);
    LogCapture logs;
    EXPECT_EQ(Config::load_default(), c.expected()) << c.name;
    EXPECT_TRUE(logs.records().empty()) << c.name;
  }
}

struct Rejected {
  const char* name;
  const char* text;
  const char* message_start;
  // The whole message after the quoted path, key and position included, where it is fixed.
  const char* message_end = nullptr;
};

TEST_F(ConfigFile, AnyProblemDiscardsTheWholeFileWithOneWarning) {
  const Rejected cases[] = {
      {"string for a boolean", "[daemon]\nsocket_path = \"/s\"\n[history]\npersist = \"yes\"\n",
       "TOML parse error: invalid type",
       "TOML parse error: invalid type: a string, expected a boolean for key `history.persist` at line 4, column 11"},
      {"negative integer", "[daemon]\nsocket_path = \"/s\"\n[history]\nmax_entries = -5\n",
       "TOML parse error: invalid value",
       "TOML parse error: invalid value: integer `-5`, expected an unsigned 64-bit integer for key "
       "`history.max_entries` at line 4, column 15"},
      {"float for an integer", "[daemon]\nsocket_path = \"/s\"\n[history]\nmax_entries = 10.0\n",
       "TOML parse error: invalid type"},
      {"section given as a string", "daemon = \"x\"\n", "TOML parse error: invalid type"},
      {"array holding a number", "[filters]\nignore_classes = [\"a\", 1]\n", "TOML parse error: invalid type"},
      {"repeated key", "[daemon]\nsocket_path = \"/a\"\nsocket_path = \"/b\"\n", "TOML parse error: "},
      {"syntax error", "[daemon\n", "TOML parse error: "},
      {"integer out of range", "[history]\nmax_entries = 9223372036854775808\n", "TOML parse error: "},
      {"invalid UTF-8", "[daemon]\nlog_level = \"\xff\"\n", "IO error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write(c.text);
    LogCapture logs;
    EXPECT_EQ(Config::load_default(), Config{}) << c.name;
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].target, "mirrel::config::types");
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    const std::string prefix = "Failed to load config from \"" + file().string() + "\": " + c.message_start;
    EXPECT_EQ(records[0].message.substr(0, prefix.size()), prefix) << c.name << ": " << records[0].message;
    if (c.message_end != nullptr) {
      const std::string whole = "Failed to load config from \"" + file().string() + "\": " + c.message_end;
      EXPECT_EQ(records[0].message, whole) << c.name;
    }
  }
}

TEST_F(ConfigFile, ADirectoryAtThePathIsAnIoWarning) {
  std::filesystem::create_directories(file());
  LogCapture logs;
  EXPECT_EQ(Config::load_default(), Config{});
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].message.find("\": IO error: "), std::string::npos) << records[0].message;
}

struct PathCase {
  const char* name;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;  // "PW" stands for the password-database home
};

TEST(ConfigDefaultPath, FollowsTheXdgRuleWithItsFallBacks) {
  const PathCase cases[] = {
      {"absolute XDG_CONFIG_HOME", "/x/cfg", "/home/u", "/x/cfg/mirrel/config.toml"},
      {"relative XDG_CONFIG_HOME is ignored", "cfg", "/home/u", "/home/u/.config/mirrel/config.toml"},
      {"unset XDG_CONFIG_HOME", std::nullopt, "/home/u", "/home/u/.config/mirrel/config.toml"},
      {"empty HOME uses the password database", std::nullopt, "", "PW"},
      {"unset HOME uses the password database", std::nullopt, std::nullopt, "PW"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", c.xdg_config_home).set("HOME", c.home);
    auto got = Config::default_path();
    if (*c.expected == "PW") {
      // The test user's own entry; it has a home folder on any machine that runs these tests.
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->filename(), "config.toml");
      EXPECT_TRUE(got->string().ends_with("/.config/mirrel/config.toml")) << *got;
    } else {
      EXPECT_EQ(got, std::filesystem::path(*c.expected)) << c.name;
    }
  }
}

struct SocketCase {
  const char* name;
  std::optional<std::string> configured;
  std::optional<std::string> runtime_dir;
  std::string expected;
};

TEST(ConfigSocketPath, PrefersTheConfiguredPathThenTheRuntimeDirThenTmp) {
  const SocketCase cases[] = {
      {"configured path", "/run/custom.sock", "/run/user/1000", "/run/custom.sock"},
      {"configured empty path is kept", "", "/run/user/1000", ""},
      {"runtime dir", std::nullopt, "/run/user/1000", "/run/user/1000/mirrel.sock"},
      {"runtime dir with trailing slash", std::nullopt, "/run/user/1000/", "/run/user/1000/mirrel.sock"},
      {"empty runtime dir", std::nullopt, "", "mirrel.sock"},
      {"no runtime dir", std::nullopt, std::nullopt, "/tmp/mirrel.sock"},
      {"runtime dir that is not UTF-8", std::nullopt, "/run/\xff", "/tmp/mirrel.sock"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("XDG_RUNTIME_DIR", c.runtime_dir);
    Config config;
    if (c.configured) config.daemon.socket_path = *c.configured;
    EXPECT_EQ(config.socket_path(), std::filesystem::path(c.expected)) << c.name;
  }
}

TEST(QuotePath, EscapesLikeADebugString) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/.config/mirrel/config.toml", "\"/home/u/.config/mirrel/config.toml\""},
      {"a\"b'c\\d", "\"a\\\"b\\'c\\\\d\""},
      {"n\nr\rt\tz" + std::string(1, '\0'), "\"n\\nr\\rt\\tz\\0\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"e\xcc\x81", "\"e\\u{301}\""},  // combining acute accent
      // Every grapheme-extending character, spacing marks and others of Other_Grapheme_Extend too.
      {"\xe0\xa6\x95\xe0\xa6\xbe", "\"\xe0\xa6\x95\\u{9be}\""},   // Bengali vowel sign AA (Mc)
      {"\xe0\xae\x95\xe0\xae\xbe", "\"\xe0\xae\x95\\u{bbe}\""},   // Tamil vowel sign AA (Mc)
      {"\xe3\x80\xae", "\"\\u{302e}\""},                          // Hangul single dot tone mark (Mc)
      {"\xef\xbd\xb6\xef\xbe\x9e", "\"\xef\xbd\xb6\\u{ff9e}\""},  // halfwidth voiced sound mark (Lm)
      {"\xe2\x83\x9d", "\"\\u{20dd}\""},                          // enclosing circle (Me)
      {"a\xe2\x80\x8c"
       "b",
       "\"a\\u{200c}b\""},                                           // zero width non-joiner
      {"\xe0\xa4\x95\xe0\xa4\xbe", "\"\xe0\xa4\x95\xe0\xa4\xbe\""},  // Devanagari AA (Mc) does not extend
      {"bad\xff\xfe", "\"bad\\xFF\\xFE\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(mirrel::config::quote_path(path), quoted);
}

// Found by fuzzing: a non-ASCII character where the reader looks for white space sends it down
// a path its Unicode tables mark unreachable; the library as built still reports a parse error.
TEST(ConfigParse, ANonAsciiCharacterOutsideStringsIsAParseError) {
  for (const char* text : {"\xce\x98\"\"q", "a = 1\xce\x98\n", "a\xe2\x80\x80= 1\n"}) {
    auto config = Config::parse(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error().message().rfind("TOML parse error: ", 0), 0u) << config.error().message();
  }
}

// The TOML reader recurses once per part of a dotted key: keys of tens of thousands of parts used
// to overflow the stack. They are refused; everything with dots that is not such a key still loads.
TEST(ConfigParse, RefusesDottedKeysTooLongForTheReaderAndNothingElse) {
  const auto dotted = [](std::size_t parts) {
    std::string key = "a";
    for (std::size_t i = 1; i < parts; ++i) key += i % 2 ? ".\"q.x\"" : " . b";
    return key;
  };
  const std::pair<const char*, std::string> refused[] = {
      {"table header", "[" + dotted(100000) + "]\n"},
      {"array of tables header", "x = 1\n[[" + dotted(100000) + "]]\n"},
      {"key of a value", "# c.c.c\n" + dotted(100000) + " = 1\n"},
      {"just over the bound", "[" + dotted(257) + "]\n"},
  };
  for (const auto& [name, text] : refused) {
    auto config = Config::parse(text);
    ASSERT_FALSE(config.has_value()) << name;
    EXPECT_EQ(config.error().message().rfind("TOML parse error: Error while parsing key: more than 256 parts in a "
                                             "dotted key at line ",
                                             0),
              0u)
        << name << ": " << config.error().message();
  }
  EXPECT_NE(Config::parse("x = 1\n[" + dotted(257) + "]\n").error().message().find(" at line 2, column 2"),
            std::string::npos);

  std::string floats = "[history]\nlist = [";
  for (int i = 0; i < 1000; ++i) floats += "1.5, ";
  floats += "2.5]\n";
  const std::pair<const char*, std::string> accepted[] = {
      {"at the bound", "[" + dotted(256) + "]\n"},
      {"dots in strings and comments", "[daemon]\nlog_level = \"" + std::string(5000, '.') + "\"\n# " +
                                           std::string(5000, '.') + "\nlog_file = \"\"\"\n" + std::string(5000, '.') +
                                           "\"\"\"\"\nx = '''" + std::string(5000, '.') + "'''\n"},
      {"many floats on one line", floats},
      {"times with fractions", "[t]\na = [07:32:00.999, 1979-05-27T00:32:00.5Z]\n"},
  };
  for (const auto& [name, text] : accepted) {
    auto config = Config::parse(text);
    EXPECT_TRUE(config.has_value()) << name << ": " << config.error().message();
  }
}

}  // namespace
