// The built daemon with real X clients: recording, serving, durability, start-up failures.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon_fixture.hpp"
#include "mirrel/config/types.hpp"
#include "mirrel/ipc/client.hpp"
#include "scripted_owner.hpp"

namespace daemon_e2e {
namespace {

namespace proto = mirrel::ipc::protocol;
using mirrel::daemon::testing::ScriptedOwner;

// Writes `bytes` to the daemon's socket as they are and reads until the daemon closes (5 s at most).
std::string raw_exchange(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return reply;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DaemonTest, TextCopiedWithXclipIsListedAndSelectPutsItBackByteForByte) {
  start_daemon();
  const std::string text = "héllo wörld 🎉\nsecond line";
  xclip_copy(text);
  const proto::EntryInfo entry = wait_for_newest("héllo wörld 🎉 second line");
  EXPECT_EQ(entry.content_type, "text");
  EXPECT_EQ(entry.size, text.size());

  const ExitResult listed = mirrel({"history"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("héllo wörld"), std::string::npos) << listed.out;

  // Something else goes on the clipboard, then the entry is chosen again.
  const ExitResult copied = mirrel({"copy", "other text"});
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(xclip_paste(), "other text");
  const ExitResult selected = mirrel({"select", std::to_string(entry.id)});
  ASSERT_EQ(selected.status, 0) << selected.err;
  EXPECT_EQ(xclip_paste(), text);
  EXPECT_EQ(history().front().id, entry.id);
}

// WM_CLASS is whatever bytes a program set; the lists that show it must stay readable UTF-8.
TEST_F(DaemonTest, ASourceThatIsNotUtf8IsListedRepaired) {
  start_daemon();
  ScriptedOwner program(display());
  const xcb_window_t top = program.make_classed_window("odd\xff", "Odd\xffName");
  program.take("CLIPBOARD", {{"UTF8_STRING", "from an oddly named program"}}, top);
  const proto::EntryInfo entry = wait_for_newest("from an oddly named program");
  EXPECT_EQ(entry.source, std::optional<std::string>("Odd\uFFFDName"));

  for (const auto& args : {std::vector<std::string>{"history"}, {"search", "oddly"}}) {
    const ExitResult listed = mirrel(args);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Odd\uFFFDName"), std::string::npos) << listed.out;
  }
}

TEST_F(DaemonTest, CopyFromStandardInputAndPasteReturnTheSameBytes) {
  start_daemon();
  const std::string text = "a\tb\\c \"quoted\" é\n";
  const ExitResult copied = mirrel({"copy"}, text);
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(xclip_paste(), text);
  const ExitResult pasted = mirrel({"paste"});
  EXPECT_EQ(pasted.status, 0) << pasted.err;
  EXPECT_EQ(pasted.out, text);
  const ExitResult json = mirrel({"paste", "--json"});
  EXPECT_EQ(json.out, R"({"success":true,"data":"a\tb\\c \"quoted\" é\n","error":null})"
                      "\n");
}

// `show` prints an entry whole, exactly, and leaves the clipboard to whoever holds it.
TEST_F(DaemonTest, ShowPrintsAnEntryWholeWithoutTouchingTheClipboard) {
  start_daemon();
  const std::string text = std::string(300, 'x') + "\n\x1b[2J \xc3\xa9 tail\n";
  ASSERT_EQ(mirrel({"copy"}, text).status, 0);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\xff\x01", 3) + std::string(5000, 'p');
  const auto image = dir() / "shot.png";
  std::ofstream(image, std::ios::binary) << png;
  ASSERT_EQ(mirrel({"copy-image", image.native()}).status, 0);
  xclip_copy("held by another program");
  ASSERT_TRUE(wait_for_paste("held by another program"));
  const auto entries = history();
  const auto find = [&](const char* type) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.content_type == type; });
  };
  ASSERT_NE(find("text"), entries.end());
  ASSERT_NE(find("image"), entries.end());
  const auto text_id = std::to_string(std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
                                        return e.content_type == "text" && e.size == text.size();
                                      })->id);
  const ExitResult shown_text = mirrel({"show", text_id});
  EXPECT_EQ(shown_text.status, 0) << shown_text.err;
  EXPECT_EQ(shown_text.out, text);
  const ExitResult shown_image = mirrel({"show", std::to_string(find("image")->id)});
  EXPECT_EQ(shown_image.status, 0) << shown_image.err;
  EXPECT_EQ(shown_image.out, png);
  EXPECT_EQ(xclip_paste(), "held by another program");
  const ExitResult missing = mirrel({"show", "999"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: no entry with id 999\n");
}

// What `paste` says when there is no text to give names the reason and where to look instead.
TEST_F(DaemonTest, PasteSaysWhyThereIsNoText) {
  start_daemon();
  const ExitResult empty = mirrel({"paste"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: the clipboard is empty: no program holds it\n");
  const auto image = dir() / "only.png";
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');
  ASSERT_EQ(mirrel({"copy-image", image.native()}).status, 0);
  const ExitResult no_text = mirrel({"paste"});
  EXPECT_EQ(no_text.status, 1);
  EXPECT_EQ(no_text.err.rfind("Error: the clipboard holds no text (an image or other data); `mirrel history`", 0), 0u)
      << no_text.err;
}

TEST_F(DaemonTest, UnknownIdsAndBadRequestsAreRefusedWithExitStatusOne) {
  start_daemon();
  const ExitResult selected = mirrel({"select", "999"});
  EXPECT_EQ(selected.status, 1);
  EXPECT_EQ(selected.err, "Error: no entry with id 999\n");
  const ExitResult deleted = mirrel({"delete", "999"});
  EXPECT_EQ(deleted.err, "Error: no entry with id 999\n");

  // A malformed line or an unknown kind gets a failed reply with the reader's text; the daemon
  // goes on.
  for (const char* line : {"{\"command\":\"history\"}\n", "{\"command\":\"fly\"}\n", "not json\n"}) {
    const std::string reply = raw_exchange(socket_path(), line);
    EXPECT_EQ(reply.rfind(R"({"success":false,"data":null,"error":")", 0), 0u) << reply;
    EXPECT_EQ(reply.back(), '\n');
  }
  EXPECT_TRUE(request(proto::Status{}).success);
}

TEST_F(DaemonTest, HistorySurvivesARestartAndIdsAreNeverReused) {
  start_daemon();
  for (const char* text : {"first", "second", "third"}) ASSERT_EQ(mirrel({"copy", text}).status, 0);
  const auto before = history();
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(mirrel({"delete", std::to_string(before.front().id)}).status, 0);
  const ExitResult stopped = stop_daemon();
  EXPECT_TRUE(stopped.exited);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_FALSE(std::filesystem::exists(socket_path()));

  struct stat info {};
  ASSERT_EQ(stat(database().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(database().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  start_daemon();
  const auto after = history();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].preview, "second");
  EXPECT_EQ(after[1].preview, "first");
  ASSERT_EQ(mirrel({"copy", "fourth"}).status, 0);
  EXPECT_GT(history().front().id, before.front().id);
}

TEST_F(DaemonTest, NothingAnsweredIsLostWhenTheDaemonIsKilled) {
  start_daemon();
  std::vector<std::uint64_t> answered;
  for (int i = 0; i < 30; ++i) {
    const proto::Response reply = request(proto::Copy{"entry " + std::to_string(i)});
    ASSERT_TRUE(reply.success);
    answered.push_back(reply.data->get<std::uint64_t>());
  }
  daemon_->send_signal(SIGKILL);
  ASSERT_TRUE(daemon_->wait(10s).has_value());
  std::filesystem::remove(socket_path());  // a killed daemon leaves its socket behind
  start_daemon();
  const auto entries = history();
  ASSERT_EQ(entries.size(), answered.size());
  for (std::size_t i = 0; i < answered.size(); ++i) EXPECT_EQ(entries[i].id, answered[answered.size() - 1 - i]);
}

TEST_F(DaemonTest, AStaleSocketIsReplacedButALiveDaemonIsNot) {
  start_daemon();
  const ExitResult second = run_daemon_to_exit();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err.rfind("Error: another daemon is running at " + socket_path().string(), 0), 0u) << second.err;
  EXPECT_TRUE(request(proto::Status{}).success);

  daemon_->send_signal(SIGKILL);
  ASSERT_TRUE(daemon_->wait(10s).has_value());
  ASSERT_TRUE(std::filesystem::exists(socket_path()));
  start_daemon();
}

TEST_F(DaemonTest, ACorruptDatabaseIsMovedAsideAndANewOneBegun) {
  std::filesystem::create_directories(database().parent_path());
  const std::string garbage(8192, '\x5a');
  std::ofstream(database(), std::ios::binary) << garbage;
  start_daemon();
  ASSERT_EQ(mirrel({"copy", "after"}).status, 0);
  int moved = 0;
  for (const auto& file : std::filesystem::directory_iterator(database().parent_path())) {
    if (file.path().filename().string().starts_with("history.sqlite3.corrupt-")) {
      ++moved;
      EXPECT_EQ(read_file(file.path()), garbage);
    }
  }
  EXPECT_EQ(moved, 1);
  const ExitResult stopped = stop_daemon();
  EXPECT_NE(stopped.err.find("ERROR"), std::string::npos) << stopped.err;
}

struct BadConfig {
  const char* name;
  const char* text;
  const char* expected;  // the start of the report
};

class BadConfiguration : public DaemonTest, public ::testing::WithParamInterface<BadConfig> {};

TEST_P(BadConfiguration, EndsTheDaemonWithOneReport) {
  write_config(GetParam().text);
  const ExitResult ended = run_daemon_to_exit();
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err.rfind(GetParam().expected, 0), 0u) << ended.err;
  // The report ends by naming the file to mend.
  const std::string named = "\nThe configuration file is " + mirrel::config::quote_path(config_file()) +
                            ": mend it, or move it aside to start with the defaults.\n";
  EXPECT_TRUE(ended.err.ends_with(named)) << ended.err;
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfiguration,
    ::testing::Values(BadConfig{"syntax", "[history\nmax_entries = 3\n", "Error: TOML parse error: "},
                      BadConfig{"negative", "[history]\nmax_entries = -3\n", "Error: TOML parse error: "},
                      BadConfig{"pattern", "[filters]\nignore_patterns = [\"(unclosed\"]\n", "Error: regex error: "},
                      BadConfig{"level", "[daemon]\nlog_level = \"loud\"\n", "Error: configuration error: "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DaemonTest, IgnorePatternsKeepMatchingCopiesOutAndReloadAppliesNewOnes) {
  write_config("[filters]\nignore_patterns = [\"^hunter\\\\d+$\"]\n");
  start_daemon();
  // Each copy holds the clipboard before the next starts: two xclips started together may take it
  // in either order, and the conversions of both reach whichever holds it last.
  xclip_copy("hunter22");
  ASSERT_TRUE(wait_for_paste("hunter22"));
  xclip_copy("kept text");
  wait_for_newest("kept text");
  for (const auto& entry : history()) EXPECT_NE(entry.preview, "hunter22");

  write_config("[filters]\nignore_patterns = [\"^kept\"]\n");
  EXPECT_EQ(mirrel({"reload"}).status, 0);
  xclip_copy("kept again");
  ASSERT_TRUE(wait_for_paste("kept again"));
  xclip_copy("marker");
  wait_for_newest("marker");
  for (const auto& entry : history()) EXPECT_NE(entry.preview, "kept again");

  // A broken file at reload keeps the running configuration.
  write_config("[filters]\nignore_patterns = [\"(\"]\n");
  const ExitResult refused = mirrel({"reload"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("Error: regex error: ", 0), 0u) << refused.err;
  EXPECT_TRUE(request(proto::Status{}).success);
}

// The owner's window stays while the daemon reads its WM_CLASS "foo" "SecretApp": an ignored
// program's copy is kept out whichever of its two strings the configuration names, and is never
// even asked for.
struct IgnoredClassCase {
  const char* name;
  const char* ignored;  // the one name in ignore_classes
  bool recorded;
};

void PrintTo(const IgnoredClassCase& c, std::ostream* os) { *os << c.name; }

class IgnoredClass : public DaemonTest, public ::testing::WithParamInterface<IgnoredClassCase> {};

TEST_P(IgnoredClass, ALiveOwnerIsKeptOutByEitherOfItsClassStrings) {
  // PRIMARY read at once, so the marker copy there comes after the owner's class was read.
  write_config(std::string("[behavior]\nprimary_debounce_ms = 0\n[filters]\nignore_classes = [\"") +
               GetParam().ignored + "\"]\n");
  start_daemon();
  ScriptedOwner program(display());
  const xcb_window_t top = program.make_classed_window("foo", "SecretApp");
  program.take("CLIPBOARD", {{"UTF8_STRING", "from foo"}}, top);
  if (GetParam().recorded) {
    EXPECT_EQ(wait_for_newest("from foo").source, std::optional<std::string>("SecretApp"));
    return;
  }
  xclip_copy("marker", "primary");
  wait_for_newest("marker");
  const auto recorded_or_asked = [&] {
    const auto entries = history();
    const bool listed =
        std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.preview == "from foo"; });
    return listed || !program.requested_targets().empty();
  };
  EXPECT_FALSE(wait_until(recorded_or_asked, 1s)) << daemon_log();
  EXPECT_TRUE(wait_for_paste("from foo")) << "the program still holds the clipboard";
}

INSTANTIATE_TEST_SUITE_P(Names, IgnoredClass,
                         ::testing::Values(IgnoredClassCase{"class", "SecretApp", false},
                                           IgnoredClassCase{"class_in_other_case", "secretapp", false},
                                           IgnoredClassCase{"instance", "foo", false},
                                           IgnoredClassCase{"neither", "bar", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// MIRREL_LOG reads as the picker reads it: a bare level replaces daemon.log_level, target
// directives change their targets only, and a value that does not parse is said once and ignored.
TEST_F(DaemonTest, MirrelLogFiltersTheDaemonsRecordsByTarget) {
  struct Case {
    const char* filter;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"error,mirrel::daemon::requests=debug",
       {"DEBUG mirrel::daemon::requests: request status"},
       {" INFO mirrel::daemon: serving at"}},
      {"mirrel::daemon::requests=debug",
       {"DEBUG mirrel::daemon::requests: request status", " INFO mirrel::daemon: serving at"},
       {}},
      {"debug", {"DEBUG mirrel::daemon::requests: request status"}, {}},
      {"loud=", {" WARN mirrel::daemon::log: MIRREL_LOG=\"loud=\" is not a log filter", " INFO "}, {"DEBUG"}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EnvChanges changes = env();
    changes["MIRREL_LOG"] = c.filter;
    ChildProcess daemon({MIRREL_BINARY, "daemon"}, changes, dir(), fmt_name("filtered", ++run));
    ASSERT_TRUE(wait_until([&] { return mirrel({"status"}).status == 0; }, 10s)) << "the daemon did not answer";
    EXPECT_EQ(mirrel({"quit"}).status, 0);
    const auto ended = daemon.wait(10s);
    ASSERT_TRUE(ended.has_value());
    for (const auto& text : c.present)
      EXPECT_NE(ended->err.find(text), std::string::npos) << text << "\n" << ended->err;
    for (const auto& text : c.absent) EXPECT_EQ(ended->err.find(text), std::string::npos) << text << "\n" << ended->err;
  }
}

// The report names the display that was tried, or says that there was none to try: a user
// manager started before the graphical session often lacks DISPLAY.
TEST_F(DaemonTest, WithoutADisplayTheDaemonReportsItAndExits) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {":4095", "(display \":4095\")"},
      {std::nullopt, "(DISPLAY is not set)"},
  };
  for (const auto& [display, named] : cases) {
    EnvChanges changes = env();
    changes["DISPLAY"] = display;
    ChildProcess child({MIRREL_BINARY, "daemon"}, changes, dir(), "no-display");
    auto ended = child.wait(10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, 1);
    EXPECT_EQ(ended->err.rfind("Error: failed to connect to X11 display", 0), 0u) << ended->err;
    EXPECT_NE(ended->err.find(named), std::string::npos) << ended->err;
  }
}

TEST_F(DaemonTest, ALostXServerEndsTheDaemonWithOneReport) {
  start_daemon();
  x_.reset();  // stops the server
  auto ended = daemon_->wait(10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->status, 1);
  EXPECT_NE(ended->err.find("Error: X11 connection error"), std::string::npos) << ended->err;
}

TEST_F(DaemonTest, FiftyClientsAtOnceAreAllAnswered) {
  start_daemon();
  ASSERT_EQ(mirrel({"copy", "shared"}).status, 0);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&] {
      auto reply = mirrel::ipc::client::send_command_blocking(socket_path(), proto::History{100});
      if (reply && reply->success) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 50);
}

TEST_F(DaemonTest, SubscribersSeeEachChange) {
  start_daemon();
  ChildProcess watcher({MIRREL_BINARY, "watch", "--json"}, env(), dir(), "watch");
  // The watcher is subscribed once it reports a copy made after it started.
  const auto subscribed_by = std::chrono::steady_clock::now() + 10s;
  while (watcher.stdout_text().find("probe") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), subscribed_by) << "the watcher saw nothing";
    ASSERT_TRUE(request(proto::Copy{"probe"}).success);
    std::this_thread::sleep_for(20ms);
  }
  const proto::Response copied = request(proto::Copy{"watched"});
  ASSERT_TRUE(copied.success);
  const auto id = copied.data->get<std::uint64_t>();
  ASSERT_TRUE(request(proto::Pin{id}).success);
  ASSERT_TRUE(request(proto::Delete{id}).success);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline && watcher.stdout_text().find("deleted") == std::string::npos) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string out = watcher.stdout_text();
  const auto added = out.find(R"("event":"added")");
  const auto pinned = out.find(R"("event":"pinned")");
  const auto deleted = out.find(R"("event":"deleted")");
  EXPECT_NE(added, std::string::npos) << out;
  EXPECT_LT(added, pinned) << out;
  EXPECT_LT(pinned, deleted) << out;
  EXPECT_EQ(out.find("watched\"", added) != std::string::npos, true);
  EXPECT_NE(out.find(fmt::format(R"({{"event":"pinned","id":{}}})", id)), std::string::npos) << out;
}

TEST_F(DaemonTest, SubscribeRefusesAnUnknownKindNamingTheKnownOnes) {
  start_daemon();
  const proto::Response refused = request(proto::Subscribe{{"deleted", "copied"}});
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.error, "unknown event kind: copied (known: added, selected, deleted, pinned, unpinned, cleared)");
  EXPECT_TRUE(request(proto::Subscribe{{"added", "selected", "deleted", "pinned", "unpinned", "cleared"}}).success);
}

}  // namespace
}  // namespace daemon_e2e
