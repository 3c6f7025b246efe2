// Fetching the history from a scripted daemon and what each kind of reply turns into.
#include <gtest/gtest.h>

#include "app.hpp"
#include "test_support/fake_daemon.hpp"
#include "test_support/temp_dir.hpp"

using mirrel_picker::App;
using mirrel_picker::ClipboardItem;
using test_support::FakeDaemon;

namespace {

mirrel::config::Config config_for(const std::filesystem::path& socket) {
  mirrel::config::Config config;
  config.daemon.socket_path = socket;
  return config;
}

TEST(FetchHistory, ConvertsEntriesInOrderAndSendsOneHistoryRequest) {
  FakeDaemon daemon({FakeDaemon::reply(
      R"({"success":true,"data":[)"
      R"({"id":42,"preview":"hello world","content_type":"text/plain","size":11,"timestamp":"t","pinned":false,"source":null},)"
      R"({"id":7,"preview":"pic","content_type":"image","size":99,"timestamp":"t","pinned":true,"source":"gimp"}],"error":null})"
      "\n")});
  auto items = App::fetch_history(config_for(daemon.path()));
  ASSERT_TRUE(items.has_value()) << items.error().message();
  EXPECT_EQ(*items, (std::vector<ClipboardItem>{{42, "hello world", "text/plain", false, std::nullopt},
                                                {7, "pic", "image", true, "gimp"}}));
  daemon.join();
  EXPECT_EQ(daemon.requests(), std::vector<std::string>{"{\"command\":\"history\",\"limit\":100}\n"});
}

TEST(FetchHistory, RefusalsAndMissingDataAreAnEmptyList) {
  for (const char* reply :
       {R"({"success":false,"error":"busy"})", R"({"success":true})", R"({"success":true,"data":null})",
        R"({"success":false,"data":[1]})", R"({"success":true,"data":[]})"}) {
    FakeDaemon daemon({FakeDaemon::reply(std::string(reply) + "\n")});
    auto items = App::fetch_history(config_for(daemon.path()));
    ASSERT_TRUE(items.has_value()) << reply << ": " << items.error().message();
    EXPECT_TRUE(items->empty()) << reply;
  }
}

// The report is the JSON reader's own message, with no kind prefix and no causes.
TEST(FetchHistory, DataThatIsNotAListOfEntriesReportsTheJsonReadersMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"success":true,"data":{"a":1}})", "invalid type: map, expected a sequence"},
      {R"({"success":true,"data":[{"id":1,"preview":"p","content_type":"t","size":0,"pinned":false}]})",
       "missing field `timestamp`"},
      // Entries follow the record rules of the reply itself: a repeat is an error, and the first
      // problem in member order is the one reported.
      {R"({"success":true,"data":[{"id":1,"preview":"p","content_type":"t","size":0,"timestamp":"t","pinned":false,"id":2}]})",
       "duplicate field `id`"},
      {R"({"success":true,"data":[{"size":"x","id":-1,"preview":"p","content_type":"t","timestamp":"t","pinned":false}]})",
       "invalid type: string \"x\", expected u64"},
  };
  for (const auto& [reply, message] : cases) {
    FakeDaemon daemon({FakeDaemon::reply(reply + "\n")});
    auto items = App::fetch_history(config_for(daemon.path()));
    ASSERT_FALSE(items.has_value()) << reply;
    EXPECT_EQ(items.error().message(), message);
    EXPECT_TRUE(items.error().causes().empty());
  }
}

TEST(FetchHistory, NoDaemonIsDaemonNotRunning) {
  test_support::TempDir dir;
  auto items = App::fetch_history(config_for(dir.path() / "mirrel.sock"));
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().message(), "daemon not running");
  EXPECT_TRUE(items.error().causes().empty());
}

TEST(FetchHistory, AReplyThatIsNotJsonKeepsTheReadersPosition) {
  FakeDaemon daemon({FakeDaemon::read_then_close()});
  auto items = App::fetch_history(config_for(daemon.path()));
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().message(), "JSON error: EOF while parsing a value at line 1 column 0");
}

}  // namespace
