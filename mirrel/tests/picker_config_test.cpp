// The picker's `[picker]` table: read beside the shared schema, never a reason to refuse the file.
#include <gtest/gtest.h>

#include <algorithm>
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

struct PasteCase {
  const char* name;
  const char* picker_text;
  PickerConfig expected;
  std::optional<std::string> warning;
};

PickerConfig with(auto change) {
  PickerConfig picker;
  change(picker);
  return picker;
}

TEST(PickerConfigParse, ReadsThePasteKeysAndFallsBackPerKey) {
  const mirrel::config::KeyChord ctrl_v{.ctrl = true, .key = "v"};
  const PasteCase cases[] = {
      {"absent: off, Ctrl+V, Ctrl+Shift+V", "[picker]\n", PickerConfig{}, std::nullopt},
      {"on", "[picker]\npaste_on_select = true\n", with([](auto& p) { p.paste_on_select = true; }), std::nullopt},
      {"not a boolean", "[picker]\npaste_on_select = \"yes\"\n", PickerConfig{},
       "Ignoring `picker.paste_on_select`: invalid type: a string, expected a boolean at line 2, column 19; "
       "nothing is typed after a choice"},
      {"keys in any case and order",
       "[picker]\npaste_key = \"Shift+CTRL+Insert\"\nterminal_paste_key = \"super+alt+v\"\n", with([](auto& p) {
         p.paste_key = {.ctrl = true, .shift = true, .key = "Insert"};
         p.terminal_paste_key = {.alt = true, .super = true, .key = "v"};
       }),
       std::nullopt},
      {"a key alone", "[picker]\nterminal_paste_key = \"XF86Paste\"\n",
       with([](auto& p) { p.terminal_paste_key = {.key = "XF86Paste"}; }), std::nullopt},
      {"a modifier without a key", "[picker]\npaste_key = \"ctrl+\"\n", PickerConfig{},
       "Ignoring `picker.paste_key`: invalid value \"ctrl+\", expected a key such as \"ctrl+v\" at line 2, column 13; "
       "using \"ctrl+v\""},
      {"an unknown modifier", "[picker]\nterminal_paste_key = \"hyper+v\"\n", PickerConfig{},
       "Ignoring `picker.terminal_paste_key`: invalid value \"hyper+v\", expected a key such as \"ctrl+v\" at line 2, "
       "column 22; using \"ctrl+shift+v\""},
      {"a key name with a space", "[picker]\npaste_key = \"ctrl+v v\"\n", PickerConfig{},
       "Ignoring `picker.paste_key`: invalid value \"ctrl+v v\", expected a key such as \"ctrl+v\" at line 2, column "
       "13; "
       "using \"ctrl+v\""},
      {"a key that is not text", "[picker]\npaste_key = 22\n", PickerConfig{},
       "Ignoring `picker.paste_key`: invalid type: an integer, expected a key such as \"ctrl+v\" at line 2, column 13; "
       "using \"ctrl+v\""},
      {"own terminal classes", "[picker]\nterminal_classes = [\"MyTerm\", \"kitty\"]\n", with([](auto& p) {
         p.terminal_classes = {"MyTerm", "kitty"};
       }),
       std::nullopt},
      {"no terminal classes", "[picker]\nterminal_classes = []\n", with([](auto& p) { p.terminal_classes = {}; }),
       std::nullopt},
      {"a class that is not text", "[picker]\nterminal_classes = [\"kitty\", 3]\n", PickerConfig{},
       "Ignoring `picker.terminal_classes`: invalid type: an integer, expected a window class name of 1 to 256 bytes "
       "at line 2, column 30; using the built-in list"},
      {"an empty class", "[picker]\nterminal_classes = [\"\"]\n", PickerConfig{},
       "Ignoring `picker.terminal_classes`: invalid value \"\", expected a window class name of 1 to 256 bytes at "
       "line 2, column 21; using the built-in list"},
      {"classes not a list", "[picker]\nterminal_classes = \"kitty\"\n", PickerConfig{},
       "Ignoring `picker.terminal_classes`: invalid type: a string, expected an array of window class names at "
       "line 2, column 20; using the built-in list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    const PickerConfig parsed = PickerConfig::parse(c.picker_text + kSocket);
    EXPECT_EQ(parsed, c.expected);
    const auto records = logs.records();
    if (!c.warning) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, *c.warning);
  }
  EXPECT_EQ(PickerConfig{}.paste_key, ctrl_v);
  // The built-in list holds the common terminal emulators.
  const auto defaults = mirrel::config::default_terminal_classes();
  for (const char* terminal : {"xterm", "URxvt", "Alacritty", "kitty", "foot", "gnome-terminal-server", "konsole",
                               "xfce4-terminal", "Terminator", "tilix", "st-256color", "wezterm"}) {
    EXPECT_NE(std::ranges::find(defaults, terminal), defaults.end()) << terminal;
  }
}

TEST(PickerConfigParse, ReadsTheThumbnailsKeyAndFallsBackToNone) {
  const PasteCase cases[] = {
      {"absent: off", "[picker]\n", PickerConfig{}, std::nullopt},
      {"on", "[picker]\nthumbnails = true\n", with([](auto& p) { p.thumbnails = true; }), std::nullopt},
      {"off", "[picker]\nthumbnails = false\n", PickerConfig{}, std::nullopt},
      {"not a boolean", "[picker]\nthumbnails = 1\npaste_on_select = true\n",
       with([](auto& p) { p.paste_on_select = true; }),
       "Ignoring `picker.thumbnails`: invalid type: an integer, expected a boolean at line 2, column 14; "
       "image rows show no pictures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    EXPECT_EQ(PickerConfig::parse(c.picker_text + kSocket), c.expected);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), c.warning ? 1u : 0u);
    if (c.warning) {
      EXPECT_EQ(records[0].message, *c.warning);
    }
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
      {"a wrong search keeps the rest",
       kSocket + "[picker]\nsearch = 5\n",
       true,
       PickerSearch::Loaded,
       {"mirrel::config::picker"}},
      // A file the shared schema refuses is discarded whole, as before: `[picker]` with it.
      {"a broken fixed key",
       kSocket + "[history]\npersist = \"yes\"\n[picker]\nsearch = \"history\"\n",
       false,
       PickerSearch::Loaded,
       {"mirrel::config::types"}},
      {"a broken fixed key and a wrong search",
       kSocket + "[history]\nmax_entries = -5\n[picker]\nsearch = \"everything\"\n",
       false,
       PickerSearch::Loaded,
       {"mirrel::config::types"}},
      {"not TOML", kSocket + "[picker\nsearch = \"history\"\n", false, PickerSearch::Loaded, {"mirrel::config::types"}},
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
