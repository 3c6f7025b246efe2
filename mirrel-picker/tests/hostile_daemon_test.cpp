// The built picker against daemons that misbehave: it keeps running, or ends with one "Error: "
// report and status 1, never by a signal and never holding the keyboard or unbounded memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app.hpp"
#include "list.hpp"
#include "picker_fixture.hpp"
#include "test_support/fake_daemon.hpp"
#include "ui.hpp"

namespace e2e {
namespace {

using test_support::DaemonConnection;
using test_support::FakeDaemon;
namespace keycode = x_driver::keycode;

const std::string kHistory = R"({"command":"history","limit":100})";

// The failure report of a product error that wraps `cause`, with `prefix` its kind's fixed text.
std::string report(std::string_view prefix, std::string_view cause) {
  return fmt::format("Error: {}{}\n\nCaused by:\n    {}\n", prefix, cause, cause);
}

const std::string kTimedOut = report("IO error: ", "timed out waiting for the daemon to reply");

#if defined(__SANITIZE_ADDRESS__)
// ASan's shadow memory and quarantine make the resident size say nothing about our allocations.
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

std::string entry_json(std::uint64_t id, std::string_view preview_json) {
  return fmt::format(R"({{"id":{},"preview":{},"content_type":"text/plain","size":1,"timestamp":"t","pinned":false}})",
                     id, preview_json);
}

std::string history_reply(std::size_t count, std::uint64_t first_id = 1000) {
  std::string reply = R"({"success":true,"data":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) reply += ',';
    reply += entry_json(first_id + i, fmt::format("\"entry {}\"", i));
  }
  return reply + "]}\n";
}

// Reads the request and then keeps the connection open without a word until the client leaves.
FakeDaemon::Script silent() { return FakeDaemon::never_answer(); }

class HostileDaemon : public PickerTest {
 protected:
  void serve(std::vector<FakeDaemon::Script> scripts) { fake_.emplace(std::move(scripts)); }
  void start() { start_picker({}, fmt::format("[daemon]\nsocket_path = \"{}\"\n", fake_->path().string())); }
  std::vector<std::string> fake_requests() const {
    std::vector<std::string> lines;
    for (auto line : fake_->requests()) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(std::move(line));
    }
    return lines;
  }

  std::optional<FakeDaemon> fake_;
};

// ---------------------------------------------------------------------------------------------
// Replies to the start-up history request that end the picker with one report

struct StartupCase {
  const char* name;
  FakeDaemon::Script script;
  // The whole standard error: one of these.
  std::vector<std::string> reports;
};

std::vector<StartupCase> startup_cases() {
  std::string deep = R"({"success":true,"data":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}\n";
  return {
      {"never answers", silent(), {kTimedOut}},
      // The 127th level is refused: 23 bytes of the reply object, then 127 brackets.
      {"nests 100 000 levels deep",
       FakeDaemon::reply(deep),
       {report("JSON error: ", "recursion limit exceeded at line 1 column 150")}},
      {"sends bytes that are not UTF-8",
       FakeDaemon::reply("{\"success\":true,\"data\":[" + entry_json(1, "\"caf\xE9\"") + "]}\n"),
       {report("IO error: ", "stream did not contain valid UTF-8")}},
      {"puts a raw NUL byte inside a string",
       FakeDaemon::reply(std::string("{\"success\":true,\"error\":\"a\0b\"}\n", 31)),
       {report("JSON error: ",
               "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 27")}},
      // Whether the close lands before the request is written (EPIPE on the write) or after it
      // (the unread request resets the connection) is a race; both are I/O errors.
      {"closes before reading the request",
       FakeDaemon::close_at_once(),
       {report("IO error: ", std::error_code(EPIPE, std::system_category()).message()),
        report("IO error: ", std::error_code(ECONNRESET, std::system_category()).message())}},
  };
}

TEST_F(HostileDaemon, StartUpFailuresEndWithOneReportAndStatusOne) {
  for (auto& c : startup_cases()) {
    SCOPED_TRACE(c.name);
    serve({std::move(c.script)});
    // No display: each of these must end the picker before it looks for one.
    start_picker({{"DISPLAY", std::nullopt}}, fmt::format("[daemon]\nsocket_path = \"{}\"\n", fake_->path().string()));
    const ExitResult result = wait_for_exit();
    EXPECT_TRUE(result.exited) << "ended by signal " << result.status << "\n" << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(std::find(c.reports.begin(), c.reports.end(), result.err), c.reports.end()) << result.err;
    picker_.reset();
    fake_.reset();
  }
}

TEST_F(HostileDaemon, AnEndlessReplyWithoutLineFeedStopsAtTheCapInBoundedMemory) {
  // 400 MiB of one unfinished line; the picker must give up at its 64 MiB cap.
  serve({[](DaemonConnection& c) {
    c.read_request();
    const std::string chunk(1 << 20, ' ');
    for (int i = 0; i < 400; ++i) c.write(chunk);
  }});
  start_picker({{"DISPLAY", std::nullopt}}, fmt::format("[daemon]\nsocket_path = \"{}\"\n", fake_->path().string()));
  const ExitResult result = wait_for_exit(60s);
  EXPECT_TRUE(result.exited) << "ended by signal " << result.status;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, report("IO error: ", "reply line longer than 67108864 bytes"));
  if (kMeasureMemory) {
    // The largest resident size of any child reaped so far (the picker, and smaller helpers).
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "peak resident size in KiB";
  }
}

TEST_F(HostileDaemon, AReplyOfMillionsOfTinyValuesUnderTheCapIsRefusedInBoundedMemory) {
  // 60 MiB of zeros in one line: within the size cap, but far too many values to hold.
  std::string reply = R"({"success":true,"data":[0)";
  for (int i = 0; i < 30 * 1024 * 1024; ++i) reply += ",0";
  reply += "]}\n";
  serve({FakeDaemon::reply(std::move(reply))});
  start_picker({{"DISPLAY", std::nullopt}}, fmt::format("[daemon]\nsocket_path = \"{}\"\n", fake_->path().string()));
  const ExitResult result = wait_for_exit(60s);
  EXPECT_TRUE(result.exited) << "ended by signal " << result.status;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, report("JSON error: ", "more than 524288 values at line 1 column 1048596"));
  if (kMeasureMemory) {
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "peak resident size in KiB";
  }
}

// The font configuration is read only once the history has come: with the daemon down or
// failing, fontconfig never runs, so a broken font configuration adds nothing to the report.
// The configuration file is a FIFO, whose being opened for reading shows at its other end.
TEST_F(HostileDaemon, NoFontConfigurationIsReadBeforeTheHistoryArrives) {
  const auto fonts_conf = dir() / "fonts.conf";
  ASSERT_EQ(::mkfifo(fonts_conf.c_str(), 0600), 0);
  const auto opened = std::make_shared<std::atomic<bool>>(false);
  serve({[fonts_conf, opened](DaemonConnection& c) {
    c.read_request();
    // Long enough for a font set-up started with the process to reach its configuration file.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
      // A writer that does not block gets in only while a reader has the FIFO open.
      const int fd = ::open(fonts_conf.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        *opened = true;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }});
  start_picker({{"DISPLAY", std::nullopt}, {"FONTCONFIG_FILE", fonts_conf.string()}},
               fmt::format("[daemon]\nsocket_path = \"{}\"\n", fake_->path().string()));
  const ExitResult result = wait_for_exit();
  EXPECT_FALSE(*opened) << "the font configuration was read while the history was being fetched";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, report("JSON error: ", "EOF while parsing a value at line 1 column 0"));
}

// ---------------------------------------------------------------------------------------------
// Misbehaviour while the popup is open

TEST_F(HostileDaemon, ASilentDeleteIsDroppedAndThePickerGoesOn) {
  start_x();
  // history, delete (never answered), the reload, select.
  serve({FakeDaemon::reply(history_reply(3)), silent(), FakeDaemon::reply(history_reply(2, 1001)),
         FakeDaemon::reply("{\"success\":true}\n")});
  start();
  wait_for_popup();
  x().tap(keycode::del);
  // Enter reaches the picker only after the delete has timed out and the reload is shown; the
  // reloaded list starts with 1001, so that is what Enter chooses.
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit(30s);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(fake_requests(), (std::vector<std::string>{kHistory, R"({"command":"delete","id":1000})", kHistory,
                                                       R"({"command":"select","id":1001})"}));
}

// A `select` the fake daemon holds unanswered until the test has looked at the screen or the
// keyboard; shared with the daemon's thread, which may outlive the test's frame on a failure.
class HeldSelect {
 public:
  // The daemon's side: reads the request, waits for `release`, then answers with `reply` (or,
  // with none, waits for the picker to give up).
  static FakeDaemon::Script handler(const std::shared_ptr<HeldSelect>& held, std::optional<std::string> reply) {
    return [held, reply](DaemonConnection& c) {
      c.read_request();
      {
        std::lock_guard lock(held->mutex_);
        held->arrived_ = true;
      }
      held->changed_.notify_all();
      {
        std::unique_lock lock(held->mutex_);
        held->changed_.wait_for(lock, 30s, [&] { return held->released_; });
      }
      if (reply) {
        c.write(*reply);
      } else {
        c.wait_for_client_close();
      }
    };
  }
  bool wait_arrived() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return arrived_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

TEST_F(HostileDaemon, ASilentSelectDoesNotHoldTheKeyboardAndEndsWithTheTimeout) {
  start_x();
  const auto held = std::make_shared<HeldSelect>();
  serve({FakeDaemon::reply(history_reply(3)), HeldSelect::handler(held, std::nullopt)});
  start();
  wait_for_popup();
  x().tap(keycode::enter);
  ASSERT_TRUE(held->wait_arrived()) << "no select request";
  // The picker released the keyboard before it connected to the daemon, so another client can
  // take it now, while the picker still waits for the reply.
  const bool granted = x().grab_keyboard();
  held->release();
  EXPECT_TRUE(granted) << "the picker still holds the keyboard while it waits for the daemon";
  if (granted) x().ungrab_keyboard();
  EXPECT_TRUE(picker_->running()) << "the picker should still be waiting for the reply";

  const ExitResult result = wait_for_exit(30s);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kTimedOut);
}

TEST_F(HostileDaemon, ThePopupLeavesTheScreenBeforeTheSelectIsAnswered) {
  start_x();
  const auto held = std::make_shared<HeldSelect>();
  serve({FakeDaemon::reply(history_reply(3)), HeldSelect::handler(held, "{\"success\":true}\n")});
  start();
  wait_for_popup();
  x().tap(keycode::enter);
  ASSERT_TRUE(held->wait_arrived()) << "no select request";
  x().sync();
  const bool still_shown = x().find_window("mirrel-picker").has_value();
  const bool running = picker_->running();
  held->release();
  EXPECT_TRUE(running) << "the picker should still be waiting for the reply";
  EXPECT_FALSE(still_shown) << "the popup stays on screen while the picker waits for the daemon";

  const ExitResult result = wait_for_exit(30s);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
}

TEST_F(HostileDaemon, TenThousandEntriesWhereAHundredWereAskedAreAllListed) {
  start_x();
  serve({FakeDaemon::reply(history_reply(10000)), FakeDaemon::reply("{\"success\":true}\n")});
  start();
  wait_for_popup();
  // Only the last entry matches; choosing it shows the picker kept the whole reply.
  x().type("entry 9999");
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit(60s);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(fake_requests(), (std::vector<std::string>{kHistory, R"({"command":"select","id":10999})"}));
}

TEST(ManyEntries, AllTenThousandAreKeptAndTheFooterCountsThem) {
  FakeDaemon daemon({FakeDaemon::reply(history_reply(10000))});
  mirrel::config::Config config;
  config.daemon.socket_path = daemon.path();
  auto items = mirrel_picker::App::fetch_history(config);
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 10000u);
  EXPECT_EQ(items->back().id, 10999u);
  auto list = mirrel_picker::ListState::with_items(std::move(*items));
  // The footer as the frame draws it: the rows shown and the filtered entries.
  const auto footer = [&] {
    const auto frame = mirrel_picker::frame_content(list);
    return mirrel_picker::footer_text(frame.rows.size(), frame.total);
  };
  EXPECT_EQ(footer(), "10/10000  Enter: select | Del: delete | Esc: close");
  // "entry 99", "entry 990" to "entry 999", "entry 9900" to "entry 9999".
  for (char c : std::string_view("entry 99")) list.insert_char(static_cast<unsigned char>(c));
  EXPECT_EQ(footer(), "10/111  Enter: select | Del: delete | Esc: close");
}

TEST_F(HostileDaemon, AnEscapedNulInAPreviewIsShownWithoutHarm) {
  start_x();
  serve({FakeDaemon::reply(R"({"success":true,"data":[)" + entry_json(7, R"("be\u0000fore")") + "]}\n"),
         FakeDaemon::reply("{\"success\":true}\n")});
  start();
  wait_for_popup();
  x().type("fore");
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit();
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(fake_requests(), (std::vector<std::string>{kHistory, R"({"command":"select","id":7})"}));
}

// ---------------------------------------------------------------------------------------------
// The history search option

struct SearchKeyCase {
  const char* name;
  std::string picker_table;            // added to the configuration before the socket's table
  std::optional<std::string> warning;  // a line of standard output expected to hold this
};

// Without `[picker] search = "history"`, whatever else the file says of it, a session sends the
// very bytes it always sent: the history, and the select of what Enter chose.
TEST_F(HostileDaemon, WithoutTheSearchKeyThePickerSendsExactlyWhatItSentBefore) {
  start_x();
  const SearchKeyCase cases[] = {
      {"no [picker] table", "", std::nullopt},
      {"search names the default", "[picker]\nsearch = \"loaded\"\n", std::nullopt},
      {"search is a number", "[picker]\nsearch = 5\n", " WARN mirrel::config::picker: Ignoring `picker.search`: "},
      {"search names nothing known", "[picker]\nsearch = \"everything\"\n",
       " WARN mirrel::config::picker: Ignoring `picker.search`: "},
      {"picker is not a table", "picker = \"history\"\n", " WARN mirrel::config::picker: Ignoring `picker`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve({FakeDaemon::reply(history_reply(30)), FakeDaemon::reply("{\"success\":true}\n")});
    start_picker({}, c.picker_table + fmt::format("[daemon]\nsocket_path = \"{}\"\n", fake_->path().string()));
    wait_for_popup();
    // "entry 1" and "entry 10" to "entry 19": Backspace widens the query again, Down picks the second.
    x().type("entry 12");
    x().tap(keycode::backspace);
    x().tap(keycode::down);
    x().tap(keycode::enter);
    const ExitResult result = wait_for_exit();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    fake_->join();
    EXPECT_EQ(fake_->requests(), (std::vector<std::string>{kHistory + "\n", R"({"command":"select","id":1010})"
                                                                            "\n"}));
    if (c.warning) {
      EXPECT_NE(result.out.find(*c.warning), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.out.find("mirrel::config"), std::string::npos) << result.out;
    }
    picker_.reset();
    fake_.reset();
  }
}

// With it, what the user types goes to the daemon's search and its answer is what Enter acts on,
// also for an entry the loaded history does not hold.
TEST_F(HostileDaemon, WithTheSearchKeyTypingAsksTheDaemonAndEnterTakesItsResult) {
  start_x();
  const std::string found = R"({"success":true,"data":[)" + entry_json(5, R"("qq found by the daemon")") + "]}\n";
  serve({FakeDaemon::reply(history_reply(3)), FakeDaemon::reply(found), FakeDaemon::reply("{\"success\":true}\n")});
  start_picker({},
               fmt::format("[picker]\nsearch = \"history\"\n[daemon]\nsocket_path = \"{}\"\n", fake_->path().string()));
  wait_for_popup();
  // "q" matches none of the loaded entries; the daemon's answer lists entry 5. Until it has
  // come, Enter on the empty list does nothing, so it is pressed until the picker ends.
  x().type("q");
  std::optional<ExitResult> result;
  for (int i = 0; i < 80 && !result; ++i) {
    x().tap(keycode::enter);
    result = picker_->wait(250ms);
  }
  ASSERT_TRUE(result.has_value()) << "Enter never chose the daemon's result";
  EXPECT_EQ(result->status, 0) << result->err;
  fake_->join();
  EXPECT_EQ(fake_requests(), (std::vector<std::string>{kHistory, R"({"command":"search","query":"q","limit":100})",
                                                       R"({"command":"select","id":5})"}));
}

// A daemon that never answers the search leaves the local matches on screen and the keys
// working: nothing waits for it, and leaving abandons the search.
TEST_F(HostileDaemon, AnUnansweredSearchHoldsNoKeyAndEnterActsOnTheLocalMatches) {
  start_x();
  serve({FakeDaemon::reply(history_reply(30)), silent(), FakeDaemon::reply("{\"success\":true}\n")});
  start_picker({},
               fmt::format("[picker]\nsearch = \"history\"\n[daemon]\nsocket_path = \"{}\"\n", fake_->path().string()));
  wait_for_popup();
  // The search for the first letter is held unanswered (the rest of the query waits behind it);
  // the daemon takes the select once the picker has left and closed the search's connection.
  x().type("entry 1");
  x().tap(keycode::down);
  x().tap(keycode::enter);
  const ExitResult result = wait_for_exit(30s);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0) << result.err;
  fake_->join();
  // Down and Enter acted on the local matches ("entry 1", "entry 10", ...) while the search hung.
  EXPECT_EQ(fake_requests(), (std::vector<std::string>{kHistory, R"({"command":"search","query":"e","limit":100})",
                                                       R"({"command":"select","id":1010})"}));
}

}  // namespace
}  // namespace e2e
