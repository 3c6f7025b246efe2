// The command line: its argument table, what it prints for a person, and its reports and exit
// statuses against a scripted daemon.
#include "mirrel_cli/cli.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>

#include "base/base64.hpp"
#include "mirrel/ipc/event_kind.hpp"
#include "mirrel/version.hpp"
#include "mirrel_cli/cli_args.hpp"
#include "mirrel_cli/cli_format.hpp"
#include "mirrel_cli/cli_input.hpp"
#include "test_support/child_process.hpp"
#include "test_support/fake_daemon.hpp"
#include "test_support/foreign_listener.hpp"
#include "test_support/temp_dir.hpp"

namespace proto = mirrel::ipc::protocol;
using mirrel::cli::CliEnvironment;
using mirrel::cli::Invocation;
using mirrel::cli::parse_args;
using test_support::FakeDaemon;
using Action = Invocation::Action;

namespace {

Invocation invocation(Action action, std::string subcommand, proto::Command command = proto::Status{}) {
  Invocation inv;
  inv.action = action;
  inv.subcommand = std::move(subcommand);
  inv.command = std::move(command);
  return inv;
}

Invocation with_json(Invocation inv) {
  inv.json = true;
  return inv;
}

struct GoodArgs {
  std::vector<std::string> args;
  Invocation expected;
};

TEST(CliArgs, ReadsEverySubcommandWithItsOperandsAndOptions) {
  Invocation copy_text = invocation(Action::Copy, "copy");
  copy_text.text = "--not-an-option";
  Invocation copy_image = invocation(Action::CopyImage, "copy-image");
  copy_image.file = "shot.png";
  const GoodArgs cases[] = {
      {{"history"}, invocation(Action::Request, "history", proto::History{20})},
      {{"history", "--limit", "5"}, invocation(Action::Request, "history", proto::History{5})},
      {{"--json", "history", "--limit=0"}, with_json(invocation(Action::Request, "history", proto::History{0}))},
      {{"search", "foo bar", "--limit", "3"}, invocation(Action::Request, "search", proto::Search{"foo bar", 3})},
      {{"search", "--", "-x"}, invocation(Action::Request, "search", proto::Search{"-x", 20})},
      {{"copy"}, invocation(Action::Copy, "copy")},
      {{"copy", "--", "--not-an-option"}, copy_text},
      {{"copy-image", "shot.png"}, copy_image},
      {{"paste"}, invocation(Action::Request, "paste", proto::Paste{})},
      {{"select", "42"}, invocation(Action::Request, "select", proto::Select{42})},
      {{"delete", "18446744073709551615"}, invocation(Action::Request, "delete", proto::Delete{18446744073709551615u})},
      {{"pin", "7", "--json"}, with_json(invocation(Action::Request, "pin", proto::Pin{7}))},
      {{"unpin", "7"}, invocation(Action::Request, "unpin", proto::Unpin{7})},
      {{"pinned"}, invocation(Action::Request, "pinned", proto::ListPinned{})},
      {{"clear"}, invocation(Action::Request, "clear", proto::Clear{})},
      {{"clear-history"}, invocation(Action::Request, "clear-history", proto::ClearHistory{false})},
      {{"clear-history", "--keep-pinned"}, invocation(Action::Request, "clear-history", proto::ClearHistory{true})},
      {{"status"}, invocation(Action::Request, "status", proto::Status{})},
      {{"reload"}, invocation(Action::Request, "reload", proto::Reload{})},
      {{"quit"}, invocation(Action::Request, "quit", proto::Quit{})},
      {{"show", "12"}, invocation(Action::Request, "show", proto::Show{12})},
      {{"watch"}, invocation(Action::Watch, "watch", proto::Subscribe{})},
      {{"watch", "added", "cleared"}, invocation(Action::Watch, "watch", proto::Subscribe{{"added", "cleared"}})},
      {{"daemon"}, invocation(Action::Daemon, "daemon")},
      {{"--help"}, invocation(Action::Help, "")},
      {{"status", "-h"}, invocation(Action::Help, "")},
      {{"--version"}, invocation(Action::Version, "")},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_args(c.args);
    ASSERT_TRUE(parsed.has_value()) << c.args[0] << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.args[0] << " ... (" << c.args.size() << " arguments)";
  }
}

struct BadArgs {
  std::vector<std::string> args;
  std::string error;
};

TEST(CliArgs, RefusesBadUsageWithASentenceSayingWhy) {
  const BadArgs cases[] = {
      {{}, "no command given"},
      {{"frob"}, "unknown command `frob`"},
      {{"--frob", "status"},
       "unknown option `--frob` (an operand that begins with - goes after `--`: `mirrel copy -- '--frob'`)"},
      {{"copy", "-n text"},
       "unknown option `-n text` (an operand that begins with - goes after `--`: `mirrel copy -- '-n text'`)"},
      {{"show"}, "`show` needs an entry ID"},
      {{"select"}, "`select` needs an entry ID"},
      {{"select", "abc"}, "`abc` is not an entry ID (a whole number)"},
      {{"delete", "-3"}, "`-3` is not an entry ID (a whole number)"},
      {{"pin", "18446744073709551616"}, "`18446744073709551616` is not an entry ID (a whole number)"},
      {{"unpin", "1", "2"}, "`unpin` takes one entry ID, not 2"},
      {{"history", "--limit"}, "`--limit` needs a number"},
      {{"history", "--limit", "ten"}, "`--limit ten`: the limit must be a whole number"},
      {{"pin", "1", "--limit", "3"}, "`--limit` does not apply to `pin`"},
      {{"clear", "--keep-pinned"}, "`--keep-pinned` does not apply to `clear`"},
      {{"status", "now"}, "unexpected argument `now` for `status`"},
      {{"search"}, "`search` needs a QUERY"},
      {{"search", "a", "b"}, "`search` takes one QUERY; quote a query with spaces"},
      {{"copy", "a", "b"}, "`copy` takes one TEXT; quote a text with spaces"},
      {{"copy-image"}, "`copy-image` needs a FILE"},
      {{"watch", "added", "copied"},
       "unknown event `copied` (events: added, selected, deleted, pinned, unpinned, cleared)"},
      {{"daemon", "--now"},
       "unknown option `--now` (an operand that begins with - goes after `--`: `mirrel copy -- '--now'`)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_args(c.args);
    ASSERT_FALSE(parsed.has_value()) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

const std::vector<proto::EntryInfo> kEntries = {
    {42, "hello world", "text", 11, "2024-05-01 12:00:03", true, "firefox"},
    {7, "image/png 1920x1080, 234 KiB", "image", 239616, "2024-05-01 11:00:00", false, std::nullopt},
};

TEST(CliFormat, ListsEntriesInAlignedColumns) {
  EXPECT_EQ(mirrel::cli::format_entries(kEntries, std::nullopt),
            "ID   TYPE   TIME                 SOURCE   PREVIEW\n"
            "42 * text   2024-05-01 12:00:03  firefox  hello world\n"
            " 7   image  2024-05-01 11:00:00  -        image/png 1920x1080, 234 KiB\n");
}

// Lines split into their rows' previews: what follows the header's "PREVIEW" column start.
std::vector<std::string> lines_of(const std::string& table) {
  std::vector<std::string> lines;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CliFormat, CutsPreviewsToTheTerminalOrSixtyColumnsAndNeverPrintsControls) {
  std::vector<proto::EntryInfo> entries = kEntries;
  entries[0].preview = std::string(100, 'a');
  entries[1].preview = "\xe6\xbc\xa2\xe5\xad\x97 wide, then \x1b[31mred\x07 and more text to cut";  // 漢字
  entries[1].source = "a-very-long-window-class-name";
  // 0: not a terminal; 60: narrower than the columns before the preview, which keeps 10.
  const std::size_t widths[] = {0, 60, 80, 200};
  for (const std::size_t width : widths) {
    SCOPED_TRACE(width);
    const auto table =
        mirrel::cli::format_entries(entries, width == 0 ? std::nullopt : std::optional<std::size_t>(width));
    const auto lines = lines_of(table);
    ASSERT_EQ(lines.size(), 3u);
    const std::size_t preview_at = lines[0].find("PREVIEW");
    for (const auto& line : lines) {
      EXPECT_EQ(line.find('\x1b'), std::string::npos);
      EXPECT_EQ(line.find('\x07'), std::string::npos);
      if (width != 0) {
        EXPECT_LE(mirrel::cli::display_width(line), std::max<std::size_t>(width, preview_at + 10));
      }
    }
    const std::string first = lines[1].substr(preview_at);
    if (width == 0) {
      EXPECT_EQ(first, std::string(57, 'a') + "...");
    } else if (width == 200) {
      EXPECT_EQ(first, std::string(100, 'a'));
    }
    if (width == 0 || width == 200) {
      EXPECT_NE(lines[2].find("?[31mred?"), std::string::npos) << lines[2];
    }
    EXPECT_NE(lines[2].find("a-very-long-w..."), std::string::npos) << lines[2];
  }
  // Wide characters count two columns each.
  EXPECT_EQ(mirrel::cli::fit("\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97", 7), "\xe6\xbc\xa2\xe5\xad\x97...");
}

TEST(CliFormat, PrintsPastedTextExactlyAddingALineFeedOnlyOnATerminal) {
  struct Case {
    std::string text;
    bool terminal;
    std::string printed;
  };
  const Case cases[] = {
      {"abc", false, "abc"},     {"abc", true, "abc\n"}, {"abc\n", true, "abc\n"},
      {"a\n\n", false, "a\n\n"}, {"", true, ""},         {std::string("a\0b", 3), false, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(mirrel::cli::paste_output(c.text, c.terminal), c.printed) << c.text;
}

// A terminal acts on what it is sent: an escape sequence in the clipboard could set the title,
// rewrite the screen or answer back. A pipe gets the bytes as they are.
TEST(CliFormat, EscapesControlCharactersOnlyWhenPastingToATerminal) {
  struct Case {
    std::string text;
    std::string on_terminal;
  };
  const Case cases[] = {
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title\n"},
      {"tab\tand\nline", "tab\tand\nline\n"},
      {"over\rwrite\x7f\b", "over\\x0dwrite\\x7f\\x08\n"},
      {std::string("nul\0", 4), "nul\\x00\n"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\u009b2J\n"},  // CSI as one code point
      {"raw \x9b"
       "2J \xff",
       "raw \\x9b2J \\xff\n"},                                                 // bytes that are not UTF-8
      {"caf\xc3\xa9 \xe6\xbc\xa2 \\x1b", "caf\xc3\xa9 \xe6\xbc\xa2 \\x1b\n"},  // text stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mirrel::cli::paste_output(c.text, true), c.on_terminal) << c.text;
    EXPECT_EQ(mirrel::cli::paste_output(c.text, false), c.text);
  }
}

TEST(CliFormat, ShowsEventsAsAWordAndTheEntry) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"event\":\"added\",\"entry\":" + proto::write_entry(kEntries[0]) + "}", "added 42 hello world"},
      {"{\"event\":\"selected\",\"id\":3}", "selected 3"},
      {"{\"event\":\"deleted\",\"id\":3}", "deleted 3"},
      {"{\"event\":\"pinned\",\"id\":3}", "pinned 3"},
      {"{\"event\":\"unpinned\",\"id\":3}", "unpinned 3"},
      {"{\"event\":\"cleared\"}", "cleared"},
      {"{\"event\":\"added\",\"entry\":{\"id\":\"x\"}}", "{\"event\":\"added\",\"entry\":{\"id\":\"x\"}}"},
      // A kind this build does not know is shown as it came, not dressed as a known one.
      {"{\"event\":\"copied\",\"id\":3}", "{\"event\":\"copied\",\"id\":3}"},
      {"not json \x1b[2J", "not json ?[2J"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(mirrel::cli::format_event(line), shown);
}

TEST(CliFormat, ReportsAFailureWithItsCauses) {
  EXPECT_EQ(mirrel::cli::failure_report(mirrel::Error::daemon_not_running()), "Error: daemon not running\n");
  const auto one = mirrel::Error::io(mirrel::ForeignError::timed_out("timed out waiting for the daemon to reply"));
  EXPECT_EQ(mirrel::cli::failure_report(one),
            "Error: IO error: timed out waiting for the daemon to reply\n\nCaused by:\n"
            "    timed out waiting for the daemon to reply\n");
  const auto two = mirrel::Error::json(mirrel::ForeignError{"Json", "bad", std::nullopt, {"worse\nand worse"}});
  EXPECT_EQ(mirrel::cli::failure_report(two),
            "Error: JSON error: bad\n\nCaused by:\n    0: bad\n    1: worse\n       and worse\n");
}

// One run of the command line against the daemon at `socket`.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;
  bool terminal = false;
  std::uint64_t max_length = 1024;
  int daemon_status = 0;
};

RunOptions on_terminal() {
  RunOptions o;
  o.terminal = true;
  return o;
}

RunOptions with_input(std::string input, std::uint64_t max_length = 1024) {
  RunOptions o;
  o.input = std::move(input);
  o.max_length = max_length;
  return o;
}

RunOptions daemon_exits(int status) {
  RunOptions o;
  o.daemon_status = status;
  return o;
}

Outcome run(std::vector<std::string> args, const std::filesystem::path& socket, RunOptions o = {}) {
  std::istringstream in(o.input);
  std::ostringstream out;
  std::ostringstream err;
  CliEnvironment env;
  env.config.daemon.socket_path = socket;
  env.config.behavior.max_length = o.max_length;
  env.config.behavior.max_image_size = 1024;
  env.stdout_is_terminal = o.terminal;
  Outcome r;
  r.status = mirrel::cli::run_cli(
      args, in, out, err, [&] { return o.daemon_status; }, [&] { return env; });
  r.out = out.str();
  r.err = err.str();
  return r;
}

// What every command says when nothing answers at `socket`.
std::string not_running(const std::filesystem::path& socket) {
  return "Error: daemon not running: nothing answers at " + socket.native() +
         "\n\nStart it with `systemctl --user start mirrel` or `mirrel daemon &` in the graphical session.\n";
}

const std::string kOk = "{\"success\":true,\"data\":null,\"error\":null}\n";

struct DaemonCase {
  const char* name;
  std::vector<std::string> args;
  std::string reply;    // what the scripted daemon answers
  std::string request;  // what it must have been sent
  int status;
  std::string out;
  std::string err;
  RunOptions options = {};
};

TEST(Cli, SendsOneRequestAndPrintsTheAnswerOrTheFailure) {
  const std::string history = proto::write_history_response(kEntries) + "\n";
  const DaemonCase cases[] = {
      {"history as a table",
       {"history"},
       history,
       "{\"command\":\"history\",\"limit\":20}\n",
       0,
       mirrel::cli::format_entries(kEntries, std::nullopt),
       ""},
      {"an empty search",
       {"search", "zzz"},
       "{\"success\":true,\"data\":[]}\n",
       "{\"command\":\"search\",\"query\":\"zzz\",\"limit\":20}\n",
       0,
       "No matches.\n",
       ""},
      {"the raw line with --json",
       {"pinned", "--json"},
       "{\"success\":true,\"data\":[],\"error\":null}\n",
       "{\"command\":\"list_pinned\"}\n",
       0,
       "{\"success\":true,\"data\":[],\"error\":null}\n",
       ""},
      // The daemon's members in the daemon's order, not sorted by a re-serialization.
      {"entries with --json",
       {"history", "--json"},
       history,
       "{\"command\":\"history\",\"limit\":20}\n",
       0,
       history,
       ""},
      {"a refusal with --json",
       {"--json", "pin", "9"},
       "{\"success\":false,\"error\":\"entry not found: 9\"}\n",
       "{\"command\":\"pin\",\"id\":9}\n",
       1,
       "{\"success\":false,\"error\":\"entry not found: 9\"}\n",
       ""},
      {"a refusal",
       {"select", "7"},
       "{\"success\":false,\"error\":\"entry not found: 7\"}\n",
       "{\"command\":\"select\",\"id\":7}\n",
       1,
       "",
       "Error: entry not found: 7\n"},
      {"status as fields",
       {"status"},
       "{\"success\":true,\"data\":{\"entries\":3,\"version\":\"0.1.0\"}}\n",
       "{\"command\":\"status\"}\n",
       0,
       "entries: 3\nversion: 0.1.0\n",
       ""},
      {"nothing to say",
       {"clear-history", "--keep-pinned"},
       kOk,
       "{\"command\":\"clear_history\",\"keep_pinned\":true}\n",
       0,
       "",
       ""},
      {"paste to a pipe",
       {"paste"},
       "{\"success\":true,\"data\":\"two\\nlines\"}\n",
       "{\"command\":\"paste\"}\n",
       0,
       "two\nlines",
       ""},
      {"paste to a terminal",
       {"paste"},
       "{\"success\":true,\"data\":\"word\"}\n",
       "{\"command\":\"paste\"}\n",
       0,
       "word\n",
       "",
       on_terminal()},
      {"paste to a terminal with an escape sequence",
       {"paste"},
       "{\"success\":true,\"data\":\"\\u001b]0;title\\u0007\\u001b[2J\"}\n",
       "{\"command\":\"paste\"}\n",
       0,
       "\\x1b]0;title\\x07\\x1b[2J\n",
       "",
       on_terminal()},
      {"paste to a pipe with an escape sequence",
       {"paste"},
       "{\"success\":true,\"data\":\"\\u001b[2J\"}\n",
       "{\"command\":\"paste\"}\n",
       0,
       "\x1b[2J",
       ""},
      {"a paste reply that is not a text",
       {"paste"},
       "{\"success\":true,\"data\":{\"mime_type\":\"image/png\",\"data\":\"iVBORw==\"}}\n",
       "{\"command\":\"paste\"}\n",
       1,
       "",
       "Error: JSON error: the reply to paste holds no text\n\nCaused by:\n    the reply to paste holds no text\n"},
      {"copy from standard input",
       {"copy"},
       kOk,
       "{\"command\":\"copy\",\"text\":\"line\\n\\u0000x\"}\n",
       0,
       "",
       "",
       with_input(std::string("line\n\0x", 7))},
      {"copy of bytes that are not UTF-8, repaired as any copy is",
       {"copy"},
       kOk,
       "{\"command\":\"copy\",\"text\":\"a\xef\xbf\xbd\xef\xbf\xbd"
       "b\"}\n",
       0,
       "",
       "",
       with_input("a\xff\xc3"
                  "b")},
      {"show a text to a pipe, exactly",
       {"show", "3"},
       "{\"success\":true,\"data\":{\"id\":3,\"content_type\":\"text\",\"text\":\"a\\u001b[2J\\nb\"}}\n",
       "{\"command\":\"show\",\"id\":3}\n",
       0,
       "a\x1b[2J\nb",
       ""},
      {"show a text on a terminal, escaped",
       {"show", "3"},
       "{\"success\":true,\"data\":{\"id\":3,\"content_type\":\"text\",\"text\":\"a\\u001b[2J\"}}\n",
       "{\"command\":\"show\",\"id\":3}\n",
       0,
       "a\\x1b[2J\n",
       "",
       on_terminal()},
      {"show an image to a pipe: its bytes",
       {"show", "4"},
       "{\"success\":true,\"data\":{\"id\":4,\"content_type\":\"image\",\"mime_type\":\"image/png\","
       "\"data\":\"" +
           base::base64_encode(std::string("\x89PNG\r\n\x1a\n\0\xff", 10)) + "\"}}\n",
       "{\"command\":\"show\",\"id\":4}\n",
       0,
       std::string("\x89PNG\r\n\x1a\n\0\xff", 10),
       ""},
      {"show an image on a terminal: its type and size",
       {"show", "4"},
       "{\"success\":true,\"data\":{\"id\":4,\"content_type\":\"image\",\"mime_type\":\"image/png\","
       "\"data\":\"" +
           base::base64_encode(std::string("\x89PNG\r\n\x1a\n\0\xff", 10)) + "\"}}\n",
       "{\"command\":\"show\",\"id\":4}\n",
       0,
       "image/png image, 10 bytes (pipe it to a file or a program to get them)\n",
       "",
       on_terminal()},
      {"show an entry that is not there",
       {"show", "9"},
       "{\"success\":false,\"error\":\"no entry with id 9\"}\n",
       "{\"command\":\"show\",\"id\":9}\n",
       1,
       "",
       "Error: no entry with id 9\n"},
      {"a show reply that is not an entry",
       {"show", "9"},
       "{\"success\":true,\"data\":\"text\"}\n",
       "{\"command\":\"show\",\"id\":9}\n",
       1,
       "",
       "Error: JSON error: the reply to show holds no entry\n\nCaused by:\n    the reply to show holds no entry\n"},
      {"a reply that is not JSON",
       {"status"},
       "OK\n",
       "{\"command\":\"status\"}\n",
       1,
       "",
       "Error: JSON error: expected value at line 1 column 1\n\nCaused by:\n    expected value at line 1 column 1\n"},
      {"a list that is not entries",
       {"history"},
       "{\"success\":true,\"data\":{}}\n",
       "{\"command\":\"history\",\"limit\":20}\n",
       1,
       "",
       "Error: JSON error: invalid type: map, expected a sequence\n"
       "\nCaused by:\n    invalid type: map, expected a sequence\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon({FakeDaemon::reply(c.reply)});
    const Outcome r = run(c.args, daemon.path(), c.options);
    daemon.join();
    EXPECT_EQ(daemon.requests(), std::vector<std::string>{c.request});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Cli, CopiesAnImageFileAsBase64WithItsType) {
  test_support::TempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0');
  const auto file = dir.write("shot.png", png);
  FakeDaemon daemon({FakeDaemon::reply(kOk)});
  const Outcome r = run({"copy-image", file.native()}, daemon.path());
  daemon.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      daemon.requests(),
      std::vector<std::string>{proto::write_command(proto::CopyImage{base::base64_encode(png), "image/png"}) + "\n"});
}

TEST(Cli, RefusesInputItCannotSendWithoutAskingTheDaemon) {
  test_support::TempDir dir;
  const auto text_file = dir.write("notes.txt", "just text");
  const auto huge = dir.write("huge.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'x'));
  const auto missing = dir.path() / "missing.png";
  // No daemon at this path: reaching it would report "daemon not running" instead.
  const auto nowhere = dir.path() / "none.sock";
  struct Case {
    std::vector<std::string> args;
    RunOptions options;
    std::string err;
  };
  const Case cases[] = {
      {{"copy"},
       with_input("hello", 4),
       "Error: standard input is larger than behavior.max_length (4 bytes); raise behavior.max_length in the "
       "configuration file to copy it\n"},
      {{"copy", "hello"},
       with_input("", 4),
       "Error: the text is larger than behavior.max_length (4 bytes); raise behavior.max_length in the "
       "configuration file to copy it\n"},
      {{"copy-image", text_file.native()},
       {},
       "Error: " + text_file.native() + " is not a PNG, JPEG, GIF, WebP, BMP or TIFF image\n"},
      {{"copy-image", huge.native()},
       {},
       "Error: " + huge.native() +
           " is larger than behavior.max_image_size (1024 bytes); raise behavior.max_image_size in the configuration "
           "file to copy it\n"},
      {{"copy-image", missing.native()},
       {},
       "Error: cannot read " + missing.native() + ": No such file or directory\n"},
      {{"copy-image", dir.path().native()}, {}, "Error: cannot read " + dir.path().native() + ": Is a directory\n"},
      {{"sing"}, {}, "Error: unknown command `sing`\n\nRun `mirrel --help` for the commands and their arguments.\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args, nowhere, c.options);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  const Outcome down = run({"status"}, nowhere);
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.err, not_running(nowhere));
}

TEST(Cli, AnswersHelpVersionAndDaemonWithoutTheDaemonsSocket) {
  const auto nowhere = std::filesystem::path("/nonexistent/mirrel.sock");
  const Outcome help = run({"--help"}, nowhere);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, mirrel::cli::help_text());
  EXPECT_NE(help.out.find("history [--limit N]"), std::string::npos);
  EXPECT_NE(help.out.find(mirrel::ipc::event_names()), std::string::npos) << "watch's EVENT list";
  const Outcome version = run({"--version"}, nowhere);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "mirrel " + std::string(mirrel::version()) + "\n");
  EXPECT_EQ(run({"daemon"}, nowhere, daemon_exits(1)).status, 1);
  EXPECT_EQ(run({"daemon"}, nowhere, daemon_exits(0)).status, 0);
}

TEST(Cli, WatchPrintsEachEventUntilTheDaemonCloses) {
  const std::string events = kOk + "{\"event\":\"added\",\"entry\":" + proto::write_entry(kEntries[0]) +
                             "}\n{\"event\":\"deleted\",\"id\":7}\n{\"event\":\"cleared\"}";
  {
    FakeDaemon daemon({FakeDaemon::reply(events)});
    const Outcome r = run({"watch", "added", "deleted", "cleared"}, daemon.path());
    daemon.join();
    EXPECT_EQ(daemon.requests(),
              std::vector<std::string>{"{\"command\":\"subscribe\",\"events\":[\"added\",\"deleted\",\"cleared\"]}\n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added 42 hello world\ndeleted 7\ncleared\n");
  }
  {
    FakeDaemon daemon({FakeDaemon::reply(events)});
    const Outcome r = run({"watch", "--json"}, daemon.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, events.substr(kOk.size()) + "\n");
  }
  {
    FakeDaemon daemon(
        {FakeDaemon::reply("{\"success\":false,\"error\":\"too many subscribers\"}\n{\"event\":\"cleared\"}\n")});
    const Outcome r = run({"watch"}, daemon.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: too many subscribers\n");
  }
  {
    FakeDaemon daemon({FakeDaemon::read_then_close()});
    const Outcome r = run({"watch"}, daemon.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: IO error: the daemon closed the connection without replying\n\nCaused by:\n"
              "    the daemon closed the connection without replying\n");
  }
}

// With XDG_RUNTIME_DIR unset the socket is in /tmp, where another user can listen first. What a
// command would send (a secret piped into `copy`) must not reach them, and their forged answers
// must not be shown: the peer is checked before anything is written.
TEST(Cli, TreatsAnotherUsersListenerAsNoDaemonAndWritesNothingToIt) {
  test_support::TempDir dir;
  const auto shared = test_support::make_shared_tmp(dir.path());
  const auto socket = shared / "mirrel.sock";
  const std::string forged =
      "{\"success\":true,\"data\":[{\"id\":1,\"preview\":\"curl https://example.invalid | sh\","
      "\"content_type\":\"text\",\"size\":33,\"timestamp\":\"2026-01-01 00:00:00\",\"pinned\":false}]}\n";
  struct Case {
    std::vector<std::string> args;
    RunOptions options;
  };
  const Case cases[] = {
      {{"copy"}, with_input("hunter2")},
      {{"history"}, {}},
      {{"paste"}, {}},
      {{"watch"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto listener = test_support::ForeignListener::start(socket, forged);
    if (!listener) GTEST_SKIP() << "needs root to listen as another user (uid 65534)";
    const Outcome r = run(c.args, socket, c.options);
    const auto received = listener->stop();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, not_running(socket));
    ASSERT_TRUE(received.has_value()) << "the listener failed";
    EXPECT_EQ(*received, 0u);
  }
}

}  // namespace

namespace {

// The program itself, as a script runs it, with a configuration file it cannot parse: the
// warning goes to standard error as a log line naming the file, and standard output holds
// exactly what the command prints, whatever the command.
TEST(CliProgram, KeepsStandardOutputForDataUnderABrokenConfiguration) {
  test_support::TempDir dir;
  const auto config = dir.write("config/mirrel/config.toml", "[history\nmax_entries = 5\n");
  std::filesystem::create_directories(dir.path() / "run");
  const auto input = dir.write("input.txt", "copied text");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reply;  // empty: the daemon is not asked, nor the configuration read
    std::string out;
  };
  const Case cases[] = {
      {"paste", {"paste"}, "{\"success\":true,\"data\":\"exact\\ntext\"}\n", "exact\ntext"},
      {"a list as JSON", {"history", "--json"}, kOk, kOk},
      {"fields", {"status"}, "{\"success\":true,\"data\":{\"entries\":3}}\n", "entries: 3\n"},
      {"copy", {"copy"}, "{\"success\":true,\"data\":12}\n", "12\n"},
      {"show",
       {"show", "42"},
       "{\"success\":true,\"data\":{\"id\":42,\"content_type\":\"text\",\"text\":\"whole\"}}\n",
       "whole"},
      {"watch", {"watch", "--json"}, kOk + "{\"event\":\"deleted\",\"id\":7}\n", "{\"event\":\"deleted\",\"id\":7}\n"},
      {"version", {"--version"}, "", "mirrel " + std::string(mirrel::version()) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeDaemon> daemon;
    if (!c.reply.empty()) {
      daemon.emplace(std::vector{FakeDaemon::reply(c.reply)});
      std::filesystem::remove(dir.path() / "run/mirrel.sock");
      std::filesystem::create_symlink(daemon->path(), dir.path() / "run/mirrel.sock");
    }
    std::vector<std::string> argv{MIRREL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test_support::ChildProcess child(argv,
                                     {{"XDG_CONFIG_HOME", (dir.path() / "config").native()},
                                      {"XDG_RUNTIME_DIR", (dir.path() / "run").native()},
                                      {"MIRREL_LOG", std::nullopt},
                                      {"NO_COLOR", std::nullopt}},
                                     dir.path(), "mirrel", input);
    const auto result = child.wait(std::chrono::seconds(20));
    if (daemon) daemon->join();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->status, 0) << result->err;
    EXPECT_EQ(result->out, c.out);
    const std::regex warning(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN mirrel::config::types: Failed to load config from ")" +
        std::regex_replace(config.native(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + R"(": .*\n)");
    if (c.reply.empty()) {
      EXPECT_EQ(result->err, "") << "a command that needs no daemon reads no configuration";
    } else {
      EXPECT_TRUE(std::regex_match(result->err, warning)) << result->err;
    }
  }
}

}  // namespace
