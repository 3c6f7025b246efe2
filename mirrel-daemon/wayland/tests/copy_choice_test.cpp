// What is read from a Wayland offer, and which copies the compositor's bridge repeats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirrel_daemon/wayland/bridge_copies.hpp"
#include "mirrel_daemon/wayland/wayland_clipboard.hpp"

namespace mirrel::daemon {
namespace {

struct MimeCase {
  std::vector<std::string> offered;
  std::optional<std::string> chosen;
};

TEST(ChooseMimeType, PrefersUtf8TextThenOtherTextThenPngThenAnyImage) {
  const std::vector<MimeCase> cases = {
      {{"TEXT", "STRING", "text/plain", "UTF8_STRING", "text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
      {{"STRING", "text/plain", "UTF8_STRING"}, "UTF8_STRING"},
      {{"image/png", "STRING"}, "STRING"},
      {{"image/jpeg", "image/png", "text/html"}, "image/png"},
      {{"text/html", "image/bmp"}, "image/bmp"},
      {{"text/html", "x-kde-passwordManagerHint", "application/x-mirrel-entry"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_mime_type(c.offered), c.chosen) << ::testing::PrintToString(c.offered);
}

// One step: a content seen from a side, or put back by the daemon, and whether it is an echo.
struct Step {
  enum { Seen, PutBack } what;
  CopySide side;
  Selection selection;
  const char* text;
  bool echo;
};

TEST(BridgeCopies, DropsOnlyTheOtherSidesCopyOfTheNewestContent) {
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"a Wayland copy, then the bridge's X copy of it",
       {{Step::Seen, CopySide::Wayland, Selection::Clipboard, "a", false},
        {Step::Seen, CopySide::X, Selection::Clipboard, "a", true},
        // The bridge hands it over again as the focus moves: still the same copy.
        {Step::Seen, CopySide::X, Selection::Clipboard, "a", true}}},
      {"an X copy, then the bridge's Wayland copy",
       {{Step::Seen, CopySide::X, Selection::Clipboard, "a", false},
        {Step::Seen, CopySide::Wayland, Selection::Clipboard, "a", true}}},
      {"the same side copying the same text again is a new copy",
       {{Step::Seen, CopySide::X, Selection::Clipboard, "a", false},
        {Step::Seen, CopySide::X, Selection::Clipboard, "a", false}}},
      {"a different content from the other side is a copy",
       {{Step::Seen, CopySide::Wayland, Selection::Clipboard, "a", false},
        {Step::Seen, CopySide::X, Selection::Clipboard, "b", false},
        {Step::Seen, CopySide::Wayland, Selection::Clipboard, "a", false}}},
      {"the selections are apart",
       {{Step::Seen, CopySide::Wayland, Selection::Primary, "a", false},
        {Step::Seen, CopySide::X, Selection::Clipboard, "a", false},
        {Step::Seen, CopySide::X, Selection::Primary, "a", true}}},
      {"what the daemon put back comes back from both sides as echoes",
       {{Step::PutBack, CopySide::Daemon, Selection::Clipboard, "a", false},
        {Step::Seen, CopySide::X, Selection::Clipboard, "a", true},
        {Step::Seen, CopySide::Wayland, Selection::Clipboard, "a", true}}},
      {"a prefix is not the same content",
       {{Step::Seen, CopySide::Wayland, Selection::Clipboard, "abc", false},
        {Step::Seen, CopySide::X, Selection::Clipboard, "ab", false}}},
  };
  for (const auto& [name, steps] : cases) {
    BridgeCopies bridge;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (step.what == Step::PutBack) {
        bridge.put_back(step.selection, Content::text(step.text));
        continue;
      }
      EXPECT_EQ(bridge.is_echo(step.side, step.selection, Content::text(step.text)), step.echo)
          << name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace mirrel::daemon
