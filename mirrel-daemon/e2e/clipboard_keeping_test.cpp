// The built daemon keeping the clipboard of programs that leave, never bringing back what an owner
// replaced or cleared, and emptying the clipboard on `clear`.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "daemon_fixture.hpp"
#include "scripted_owner.hpp"

namespace daemon_e2e {
namespace {

using mirrel::daemon::testing::ScriptedOwner;

// PRIMARY read at once, so a copy there marks that the daemon has handled every earlier change.
constexpr const char* primary_marker_config = "[behavior]\nprimary_debounce_ms = 0\n";

// A PNG signature and arbitrary bytes, zeros included: the daemon passes images through unchanged.
std::string png_like(std::size_t size) {
  std::string data("\x89PNG\r\n\x1a\n\0\0", 10);
  for (std::size_t i = 0; data.size() < size; ++i) data.push_back(static_cast<char>((i * 131) & 0xFF));
  return data;
}

bool listed(const std::vector<mirrel::ipc::protocol::EntryInfo>& entries, const std::string& preview) {
  return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.preview == preview; });
}

enum class Leaving { XclipKilled, XselKilled, ImageOwnerKilled, WindowDestroyed, ClientClosed };

struct LeavingCase {
  const char* name;
  Leaving how;
};

void PrintTo(const LeavingCase& c, std::ostream* os) { *os << c.name; }

class OwnerLeaving : public DaemonTest, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(OwnerLeaving, ItsRecordedClipboardIsKeptAndStillPastes) {
  start_daemon();
  const std::string text = "kept after its owner left: grüße";
  const std::string image = png_like(300 * 1024);
  std::optional<ScriptedOwner> program;
  switch (GetParam().how) {
    case Leaving::XclipKilled:
    case Leaving::XselKilled: {
      ChildProcess& owner = GetParam().how == Leaving::XclipKilled ? xclip_copy(text) : xsel_copy(text);
      wait_for_newest("kept after its owner left: grüße");
      owner.send_signal(SIGKILL);
      ASSERT_TRUE(owner.wait(5s).has_value());
      break;
    }
    case Leaving::ImageOwnerKilled: {
      ChildProcess& owner = xclip_copy(image, "clipboard", "image/png");
      ASSERT_TRUE(wait_until([&] {
        const auto entries = history();
        return !entries.empty() && entries.front().content_type == "image";
      }));
      owner.send_signal(SIGKILL);
      ASSERT_TRUE(owner.wait(5s).has_value());
      break;
    }
    case Leaving::WindowDestroyed:
    case Leaving::ClientClosed: {
      program.emplace(display());
      const xcb_window_t window = program->take("CLIPBOARD", {{"UTF8_STRING", text}});
      wait_for_newest("kept after its owner left: grüße");
      // The program keeps running after closing its window; or it ends altogether.
      if (GetParam().how == Leaving::WindowDestroyed) {
        program->destroy_window(window);
      } else {
        program->disconnect();
      }
      break;
    }
  }
  if (GetParam().how == Leaving::ImageOwnerKilled) {
    EXPECT_TRUE(wait_for_paste(image, "image/png")) << "the image was not kept";
  } else {
    EXPECT_TRUE(wait_for_paste(text)) << "the text was not kept";
  }
  EXPECT_NE(daemon_log().find("kept entry"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerLeaving,
                         ::testing::Values(LeavingCase{"xclip_killed", Leaving::XclipKilled},
                                           LeavingCase{"xsel_killed", Leaving::XselKilled},
                                           LeavingCase{"png_owner_killed", Leaving::ImageOwnerKilled},
                                           LeavingCase{"window_destroyed", Leaving::WindowDestroyed},
                                           LeavingCase{"client_closed", Leaving::ClientClosed}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What the owner's window did after its recorded copy, before it went away.
enum class Afterwards { GaveUpToNobody, SetEmptyText, SetASecret, SetAnIgnoredText, BecameAnIgnoredProgram };

struct AfterwardsCase {
  const char* name;
  Afterwards what;
};

void PrintTo(const AfterwardsCase& c, std::ostream* os) { *os << c.name; }

class NothingComesBack : public DaemonTest, public ::testing::WithParamInterface<AfterwardsCase> {};

TEST_P(NothingComesBack, WhenTheLeavingOwnersNewestContentWasNotRecorded) {
  write_config(std::string(primary_marker_config) +
               "[filters]\nignore_patterns = [\"^hunter\\\\d+$\"]\nignore_classes = [\"Secretive\"]\n");
  extra_env_["MIRREL_LOG"] = "debug";
  start_daemon();
  ScriptedOwner program(display());
  const xcb_window_t window = program.take("CLIPBOARD", {{"UTF8_STRING", "recorded first"}});
  wait_for_newest("recorded first");

  // The same window each time, as a password manager or an editor would use.
  switch (GetParam().what) {
    case Afterwards::GaveUpToNobody: program.give_up("CLIPBOARD"); break;
    case Afterwards::SetEmptyText: program.take_again(window, "CLIPBOARD", {{"UTF8_STRING", ""}}); break;
    case Afterwards::SetASecret:
      program.take_again(window, "CLIPBOARD", {{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "s3cr3t"}});
      break;
    case Afterwards::SetAnIgnoredText: program.take_again(window, "CLIPBOARD", {{"UTF8_STRING", "hunter22"}}); break;
    case Afterwards::BecameAnIgnoredProgram:
      program.set_wm_class(window, "vault", "Secretive");
      program.take_again(window, "CLIPBOARD", {{"UTF8_STRING", "hidden"}});
      break;
  }
  program.destroy_window(window);
  // Changes are handled in order: once a later PRIMARY copy is recorded, so is the loss.
  xclip_copy("marker", "primary");
  wait_for_newest("marker");

  EXPECT_EQ(xclip_paste(), "");
  const auto entries = history();
  EXPECT_TRUE(listed(entries, "recorded first")) << "the history keeps what was recorded";
  for (const char* never : {"s3cr3t", "hunter22", "hidden"}) EXPECT_FALSE(listed(entries, never)) << never;
  EXPECT_EQ(daemon_log().find("kept entry"), std::string::npos) << daemon_log();
  // Nor is any of them anywhere on disk, read raw: the history with its WAL, the daemon's log at
  // DEBUG. The configuration, which names the ignored ones, is the user's own.
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir())) {
    if (!file.is_regular_file() || file.path().parent_path() == config_file().parent_path()) continue;
    std::ifstream in(file.path(), std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    for (const char* never : {"s3cr3t", "hunter22", "hidden"}) {
      EXPECT_EQ(raw.find(never), std::string::npos) << never << " in " << file.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, NothingComesBack,
                         ::testing::Values(AfterwardsCase{"gave_up_to_nobody", Afterwards::GaveUpToNobody},
                                           AfterwardsCase{"set_empty_text", Afterwards::SetEmptyText},
                                           AfterwardsCase{"set_a_secret", Afterwards::SetASecret},
                                           AfterwardsCase{"set_an_ignored_text", Afterwards::SetAnIgnoredText},
                                           AfterwardsCase{"became_an_ignored", Afterwards::BecameAnIgnoredProgram}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DaemonTest, AProgramQuittingWhileItsNewerCopyIsReadLeavesItsLastRecordedCopy) {
  start_daemon();
  ScriptedOwner program(display());
  const xcb_window_t window = program.take("CLIPBOARD", {{"UTF8_STRING", "copied first"}});
  wait_for_newest("copied first");
  // It copies again and quits before answering anyone, as a program exiting right after a copy.
  program.stop_answering();
  program.take_again(window, "CLIPBOARD", {{"UTF8_STRING", "copied last"}});
  program.disconnect();
  EXPECT_TRUE(wait_for_paste("copied first")) << daemon_log();
  EXPECT_NE(daemon_log().find("kept entry"), std::string::npos);
}

TEST_F(DaemonTest, ANewerCopyIsNeverReplacedWhenAnEarlierOwnerLeaves) {
  start_daemon();
  ChildProcess& earlier = xclip_copy("earlier");
  wait_for_newest("earlier");
  xclip_copy("newer");
  wait_for_newest("newer");
  // xclip ends once it lost the clipboard: its leaving is no loss of the clipboard.
  ASSERT_TRUE(earlier.wait(5s).has_value());
  EXPECT_EQ(xclip_paste(), "newer");
}

TEST_F(DaemonTest, ClearEmptiesTheClipboardWhoeverHoldsItAndKeepsTheHistory) {
  write_config(primary_marker_config);
  start_daemon();
  ChildProcess& holder = xclip_copy("held by xclip");
  wait_for_newest("held by xclip");
  const ExitResult cleared = mirrel({"clear"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(xclip_paste(), "");
  // xclip ends when it loses the clipboard; that brings nothing back.
  ASSERT_TRUE(holder.wait(5s).has_value()) << "xclip was not told it lost the clipboard";
  xclip_copy("marker", "primary");
  wait_for_newest("marker");
  EXPECT_EQ(xclip_paste(), "");

  ASSERT_EQ(mirrel({"copy", "the daemon's own"}).status, 0);
  EXPECT_EQ(xclip_paste(), "the daemon's own");
  EXPECT_EQ(mirrel({"clear"}).status, 0);
  EXPECT_EQ(xclip_paste(), "");
  const auto entries = history();
  EXPECT_TRUE(listed(entries, "held by xclip"));
  EXPECT_TRUE(listed(entries, "the daemon's own"));
}

}  // namespace
}  // namespace daemon_e2e
