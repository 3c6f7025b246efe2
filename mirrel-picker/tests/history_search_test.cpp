// The picker's search in the daemon's history: one request at a time, the latest query's
// results only, failures logged and bounded.
#include "history_search.hpp"

#include <poll.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "test_support/fake_daemon.hpp"
#include "test_support/log_capture.hpp"

namespace {

using mirrel_picker::ClipboardItem;
using mirrel_picker::HistorySearch;
using test_support::DaemonConnection;
using test_support::FakeDaemon;
using test_support::LogCapture;
using namespace std::chrono_literals;

std::string entries_reply(std::initializer_list<std::uint64_t> ids) {
  std::string reply = R"({"success":true,"data":[)";
  bool first = true;
  for (auto id : ids) {
    if (!first) reply += ',';
    first = false;
    reply += fmt::format(
        R"({{"id":{},"preview":"p{}","content_type":"text","size":2,"timestamp":"t","pinned":false,"source":null}})",
        id, id);
  }
  return reply + "]}\n";
}

std::vector<std::uint64_t> ids(const std::vector<ClipboardItem>& items) {
  std::vector<std::uint64_t> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

std::string search_line(std::string_view query) {
  return fmt::format(R"({{"command":"search","query":"{}","limit":100}})", query) + "\n";
}

// Pumps as the picker's loop does, waiting on the search's socket between turns, until results
// come, no request is left under way, or `limit` passes.
std::optional<std::vector<ClipboardItem>> pump_until_results(HistorySearch& search, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto results = search.pump()) return results;
    auto waiting = search.waiting();
    if (!waiting) return std::nullopt;
    ::poll(&*waiting, 1, 10);
  }
  return std::nullopt;
}

// A script that reads the request, waits until `release` is set, then answers.
FakeDaemon::Script held(std::shared_ptr<std::atomic<bool>> release, std::string reply) {
  return [release, reply](DaemonConnection& c) {
    c.read_request();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!*release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    c.write(reply);
  };
}

TEST(HistorySearch, AnEmptyQuerySendsNothing) {
  FakeDaemon daemon({});
  HistorySearch search(daemon.path());
  search.want("");
  EXPECT_FALSE(search.pump().has_value());
  EXPECT_FALSE(search.waiting().has_value());
  daemon.join();
  EXPECT_TRUE(daemon.requests().empty());
}

TEST(HistorySearch, AStaleReplyIsDroppedAndTheLatestQueryIsSentNext) {
  // The first query's answer is slow; the second is typed meanwhile and answered at once.
  const auto release = std::make_shared<std::atomic<bool>>(false);
  FakeDaemon daemon({held(release, entries_reply({1, 2, 3})), FakeDaemon::reply(entries_reply({7}))});
  HistorySearch search(daemon.path());
  search.want("a");
  EXPECT_FALSE(search.pump().has_value());
  ASSERT_TRUE(search.waiting().has_value());
  while (daemon.requests().empty()) {
    ASSERT_FALSE(search.pump().has_value());
    std::this_thread::sleep_for(1ms);
  }
  search.want("ab");
  search.want("abc");
  // Never more than one request at a time: "abc" waits for "a" to end.
  EXPECT_FALSE(search.pump().has_value());
  EXPECT_EQ(daemon.requests().size(), 1u);
  *release = true;
  const auto results = pump_until_results(search, 10s);
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(ids(*results), std::vector<std::uint64_t>{7});
  daemon.join();
  // "ab" was never current when a request could go out, so it was never sent.
  EXPECT_EQ(daemon.requests(), (std::vector<std::string>{search_line("a"), search_line("abc")}));
  // Answered: nothing more goes out until the query changes again.
  EXPECT_FALSE(search.pump().has_value());
  EXPECT_FALSE(search.waiting().has_value());
}

TEST(HistorySearch, AReplyForAQueryClearedMeanwhileIsDropped) {
  const auto release = std::make_shared<std::atomic<bool>>(false);
  FakeDaemon daemon({held(release, entries_reply({1}))});
  HistorySearch search(daemon.path());
  search.want("a");
  while (daemon.requests().empty()) {
    ASSERT_FALSE(search.pump().has_value());
    std::this_thread::sleep_for(1ms);
  }
  search.want("");
  *release = true;
  EXPECT_FALSE(pump_until_results(search, 500ms).has_value());
  EXPECT_FALSE(search.waiting().has_value());
}

struct FailureCase {
  const char* name;
  FakeDaemon::Script script;
  std::string logged;  // the problem in the warning
};

TEST(HistorySearch, FailuresGiveNoResultsAndOneWarningNotTheQuery) {
  const FailureCase cases[] = {
      {"a refusal", FakeDaemon::reply("{\"success\":false,\"error\":\"disk I/O error\\u001b\"}\n"),
       "the daemon refused: \"disk I/O error\\u{1b}\""},
      {"not a reply", FakeDaemon::reply("OK\n"), "JSON error: expected value at line 1 column 1"},
      {"entries that are not entries", FakeDaemon::reply("{\"success\":true,\"data\":[1]}\n"),
       "JSON error: invalid type: integer `1`, expected struct EntryInfo"},
      {"no answer in time", FakeDaemon::never_answer(), "IO error: timed out waiting for the daemon to reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon({c.script});
    mirrel::ipc::client::ClientOptions options = HistorySearch::default_options();
    options.timeout = 300ms;
    HistorySearch search(daemon.path(), options);
    LogCapture logs;
    search.want("secret words");
    EXPECT_FALSE(pump_until_results(search, 3s).has_value());
    EXPECT_FALSE(search.waiting().has_value()) << "the request should have ended";
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "mirrel_picker::search");
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_EQ(records[0].message,
              fmt::format("Search in the history failed: {}; listing the loaded entries that match", c.logged));
  }
}

TEST(HistorySearch, ADaemonThatStaysDownIsReportedOnceNotPerKey) {
  FakeDaemon daemon({});
  daemon.join();  // no scripts: it has stopped listening
  HistorySearch search(daemon.path());
  LogCapture logs;
  for (std::string query : {"a", "ab", "abc"}) {
    search.want(query);
    EXPECT_FALSE(search.pump().has_value());
  }
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].message,
            "Search in the history failed: daemon not running; listing the loaded entries that match");
  EXPECT_EQ(records[1].level, spdlog::level::debug);
  EXPECT_EQ(records[2].level, spdlog::level::debug);
}

}  // namespace
