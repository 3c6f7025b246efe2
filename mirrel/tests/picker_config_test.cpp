// The picker's `[picker]` table: read beside the shared schema, never a reason to refuse the file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirrel/config/picker.hpp"
#include "test_support/env_guard.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/temp_dir.hpp"

using mirrel::config::Config;
using mirrel::config::PickerConfig;
using mirrel::config::PickerSearch;
using test_support::EnvGuard;
using test_support::LogCapture;
using test_support::TempDir;

namespace {

struct SearchCase {
  const char* name;
  const char* picker_text;  // followed by a table that names a socket
  PickerSearch expected;
  // The whole warning, when one is expected.
  std::optional<std::string> warning;
};

const std::string kSocket = "[daemon]\nsocket_path = \"/run/s.sock\"\n";

TEST(PickerConfigParse, ReadsTheSearchKeyAndNeverRefusesTheFile) {
  const SearchCase cases[] = {
      {"absent", "", PickerSearch::Loaded, std::nullopt},
      {"a table without the key", "[picker]\ncolour = 1\n", PickerSearch::Loaded, std::nullopt},
      {"history", "[picker]\nsearch = \"history\"\n", PickerSearch::History, std::nullopt},
      {"history in an inline table", "picker = { search = 'history' }\n", PickerSearch::History, std::nullopt},
      {"the default named", "[picker]\nsearch = \"loaded\"\n", PickerSearch::Loaded, std::nullopt},
      {"another string", "[picker]\nsearch = \"everything\"\n", PickerSearch::Loaded,
       "Ignoring `picker.search`: invalid value \"everything\", expected \"history\" or \"loaded\" at line 2, "
       "column 10; typing filters the entries loaded at start"},
      {"another case", "[picker]\nsearch = \"History\"\n", PickerSearch::Loaded,
       "Ignoring `picker.search`: invalid value \"History\", expected \"history\" or \"loaded\" at line 2, "
       "column 10; typing filters the entries loaded at start"},
      {"an integer", "[picker]\nsearch = 5\n", PickerSearch::Loaded,
       "Ignoring `picker.search`: invalid type: an integer, expected \"history\" or \"loaded\" at line 2, "
       "column 10; typing filters the entries loaded at start"},
      {"a boolean", "[picker]\nsearch = true\n", PickerSearch::Loaded,
       "Ignoring `picker.search`: invalid type: a boolean, expected \"history\" or \"loaded\" at line 2, "
       "column 10; typing filters the entries loaded at start"},
      {"an array", "[picker]\nsearch = [\"history\"]\n", PickerSearch::Loaded,
       "Ignoring `picker.search`: invalid type: an array, expected \"history\" or \"loaded\" at line 2, "
       "column 10; typing filters the entries loaded at start"},
      {"a control character is shown escaped", "[picker]\nsearch = \"\\u001b[2J\"\n", PickerSearch::Loaded,
       "Ignoring `picker.search`: invalid value \"\\u{1b}[2J\", expected \"history\" or \"loaded\" at line 2, "
       "column 10; typing filters the entries loaded at start"},
      {"the section not a table", "picker = \"history\"\n", PickerSearch::Loaded,
       "Ignoring `picker`: invalid type: a string, expected a table at line 1, column 10; typing filters the "
       "entries loaded at start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.picker_text + kSocket;
    LogCapture logs;
    EXPECT_EQ(PickerConfig::parse(text).search, c.expected);
    // The shared schema takes the same file as if `[picker]` were not there.
    Config expected_config;
    expected_config.daemon.socket_path = "/run/s.sock";
    EXPECT_EQ(Config::parse(text), expected_config);
    const auto records = logs.records();
    if (!c.warning) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "mirrel::config::picker");
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_EQ(records[0].message, *c.warning);
  }
}

// The picker's start-up read: one read of the file, the shared schema's fall-back unchanged.
class PickerConfigFile : public ::testing::Test {
 protected:
  PickerConfigFile() { env_.set("HOME", dir_.path().string()).set("XDG_CONFIG_HOME", (dir_.path() / "cfg").string()); }
  void write(std::string_view text) const { dir_.write("cfg/mirrel/config.toml", text); }

  TempDir dir_;
  EnvGuard env_;
};

struct FileCase {
  const char* name;
  std::optional<std::string> text;  // nothing: no file
  bool socket_kept;                 // the file's socket path survives
  PickerSearch expected;
  std::vector<std::string> warning_targets;
};

TEST_F(PickerConfigFile, TheSearchKeyNeverChangesWhatThePickerAccepts) {
  const FileCase cases[] = {
      {"no file", std::nullopt, false, PickerSearch::Loaded, {}},
      {"search history", kSocket + "[picker]\nsearch = \"history\"\n", true, PickerSearch::History, {}},
      {"a wrong search keeps the rest", kSocket + "[picker]\nsearch = 5\n", true, PickerSearch::Loaded,
       {"mirrel::config::picker"}},
      // A file the shared schema refuses is discarded whole, as before: `[picker]` with it.
      {"a broken fixed key", kSocket + "[history]\npersist = \"yes\"\n[picker]\nsearch = \"history\"\n", false,
       PickerSearch::Loaded, {"mirrel::config::types"}},
      {"a broken fixed key and a wrong search",
       kSocket + "[history]\nmax_entries = -5\n[picker]\nsearch = \"everything\"\n", false, PickerSearch::Loaded,
       {"mirrel::config::types"}},
      {"not TOML", kSocket + "[picker\nsearch = \"history\"\n", false, PickerSearch::Loaded,
       {"mirrel::config::types"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() / "cfg");
    if (c.text) write(*c.text);
    std::vector<std::string> targets;
    const auto loaded = [&] {
      LogCapture logs;
      auto read = mirrel::config::load_picker_config();
      for (const auto& r : logs.records()) {
        EXPECT_EQ(r.level, spdlog::level::warn);
        targets.push_back(r.target);
      }
      return read;
    }();
    EXPECT_EQ(targets, c.warning_targets);
    EXPECT_EQ(loaded.picker.search, c.expected);
    EXPECT_EQ(loaded.config.daemon.socket_path,
              c.socket_kept ? std::optional<std::filesystem::path>("/run/s.sock") : std::nullopt);
    // The fixed keys as the shared loader reads the same file.
    EXPECT_EQ(loaded.config, Config::load_default());
  }
}

}  // namespace
