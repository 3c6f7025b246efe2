// The demo daemon as a child process: its answers, its request log and its clean stop.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirrel/ipc/client.hpp"
#include "test_support/temp_dir.hpp"

namespace proto = mirrel::ipc::protocol;
using mirrel::ipc::client::send_command_blocking;

namespace {

// Runs the daemon with its standard output on a pipe; stops it with SIGTERM when dropped.
class DemoDaemon {
 public:
  DemoDaemon(const std::filesystem::path& socket, const std::filesystem::path& requests,
             std::optional<std::filesystem::path> history = std::nullopt) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(fds[1], STDOUT_FILENO);
      std::vector<std::string> args = {MIRREL_DEMO_DAEMON, "--socket", socket.string(), "--requests",
                                       requests.string()};
      if (history) args.insert(args.end(), {"--history", history->string()});
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  DemoDaemon(const DemoDaemon&) = delete;
  DemoDaemon& operator=(const DemoDaemon&) = delete;
  ~DemoDaemon() {
    if (pid_ > 0) stop();
    if (out_ != nullptr) std::fclose(out_);
  }

  // The next line the daemon printed (blocks until it does; empty at end of output).
  std::string line() {
    std::string text;
    int c = 0;
    while ((c = std::fgetc(out_)) != EOF && c != '\n') text += static_cast<char>(c);
    return text;
  }

  // Sends SIGTERM and returns the exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DemoDaemon, ServesHistorySelectAndDeleteAndLogsEveryRequest) {
  test_support::TempDir dir;
  const auto socket = dir.path() / "mirrel.sock";
  const auto requests = dir.path() / "requests.log";
  DemoDaemon daemon(socket, requests);
  ASSERT_TRUE(daemon.line().starts_with("mirrel-demo-daemon: listening on "));

  auto full = send_command_blocking(socket, proto::History{100});
  ASSERT_TRUE(full.has_value()) << full.error().message();
  ASSERT_TRUE(full->success);
  auto entries = proto::read_history(*full->data);
  ASSERT_TRUE(entries.has_value()) << entries.error().description;
  ASSERT_GE(entries->size(), 25u);
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [](auto& e) { return e.content_type == "image"; }));
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [](auto& e) { return e.pinned; }));
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [](auto& e) { return !e.source; }));

  auto limited = send_command_blocking(socket, proto::History{3});
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(proto::read_history(*limited->data)->size(), 3u);

  const auto third = entries->at(2);
  auto selected = send_command_blocking(socket, proto::Select{third.id});
  ASSERT_TRUE(selected.has_value());
  EXPECT_TRUE(selected->success);
  EXPECT_EQ(daemon.line(), proto::write_entry(third));

  auto deleted = send_command_blocking(socket, proto::Delete{entries->at(0).id});
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(deleted->success);

  auto after = send_command_blocking(socket, proto::History{2});
  ASSERT_TRUE(after.has_value());
  const auto now = proto::read_history(*after->data).value();
  // The selected entry moved to the top; the deleted one is gone.
  EXPECT_EQ(now.at(0), third);
  EXPECT_EQ(now.at(1), entries->at(1));

  auto missing = send_command_blocking(socket, proto::Delete{123456789});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, (proto::Response{false, std::nullopt, "entry not found: 123456789"}));
  auto status = send_command_blocking(socket, proto::Status{});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (proto::Response{false, std::nullopt, "unsupported command: status"}));

  EXPECT_EQ(daemon.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(read_file(requests),
            "{\"command\":\"history\",\"limit\":100}\n"
            "{\"command\":\"history\",\"limit\":3}\n"
            "{\"command\":\"select\",\"id\":" +
                std::to_string(third.id) +
                "}\n"
                "{\"command\":\"delete\",\"id\":" +
                std::to_string(entries->at(0).id) +
                "}\n"
                "{\"command\":\"history\",\"limit\":2}\n"
                "{\"command\":\"delete\",\"id\":123456789}\n"
                "{\"command\":\"status\"}\n");
}

// Image rows get a picture, as from the real daemon, so the popup's pictures can be timed.
TEST(DemoDaemon, SendsAPictureForImagesAndNoneForTexts) {
  test_support::TempDir dir;
  const auto socket = dir.path() / "mirrel.sock";
  DemoDaemon daemon(socket, dir.path() / "requests.log");
  ASSERT_TRUE(daemon.line().starts_with("mirrel-demo-daemon: listening on "));
  const auto entries = proto::read_history(*send_command_blocking(socket, proto::History{100})->data).value();
  for (const auto& entry : entries) {
    auto reply = send_command_blocking(socket, proto::Thumbnail{entry.id});
    ASSERT_TRUE(reply.has_value() && reply->success);
    auto picture = proto::read_thumbnail(reply->data);
    ASSERT_TRUE(picture.has_value()) << picture.error().description;
    EXPECT_EQ(picture->has_value(), entry.content_type == "image") << entry.id;
    if (*picture) {
      EXPECT_TRUE((*picture)->png.starts_with("\x89PNG\r\n\x1a\n"));
    }
  }
  EXPECT_EQ(daemon.stop(), 0);
}

TEST(DemoDaemon, LoadsTheHistoryFileItIsGiven) {
  test_support::TempDir dir;
  const auto history = dir.write(
      "h.json", R"([{"id":5,"preview":"only","content_type":"text/plain","size":4,"timestamp":"t","pinned":false}])");
  const auto socket = dir.path() / "s.sock";
  DemoDaemon daemon(socket, dir.path() / "r.log", history);
  ASSERT_EQ(daemon.line(), "mirrel-demo-daemon: listening on " + socket.string() + " with 1 entries");
  auto reply = send_command_blocking(socket, proto::History{100});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(proto::read_history(*reply->data).value(),
            (std::vector<proto::EntryInfo>{{5, "only", "text/plain", 4, "t", false, std::nullopt}}));
  EXPECT_EQ(daemon.stop(), 0);
}

}  // namespace
