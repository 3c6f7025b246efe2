// Programs in their own process group: every descendant is found, measured and stopped.
#include "clipboard/process_group.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "test_support/temp_dir.hpp"

namespace clipboard_bench {
namespace {

std::vector<std::string> plain_env() { return {"PATH=/usr/bin:/bin"}; }

// Alive and not a zombie: a stopped grandchild may wait a moment for init to reap it.
bool running(pid_t pid) {
  reap_children();
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ProcessGroup, FindsAndStopsEveryDescendantEvenOneInAnotherGroup) {
  test_support::TempDir dir;
  // A child in the group, and a grandchild that moves to a group of its own (as a program that
  // detaches a helper would): both belong to what was started.
  auto group = ProcessGroup::start({"sh", "-c", "sleep 60 & setsid sh -c 'sleep 60' & wait"}, plain_env(),
                                   dir.path().string(), (dir.path() / "log").string());
  ASSERT_TRUE(group) << group.error();
  std::vector<pid_t> members;
  for (int i = 0; i < 200 && members.size() < 4; ++i) {
    usleep(10'000);
    members = group->members();
  }
  ASSERT_GE(members.size(), 4u);  // sh, sleep, setsid's sh, its sleep
  EXPECT_NE(std::find(members.begin(), members.end(), group->pid()), members.end());
  EXPECT_GT(measure(members).rss_mib, 0);

  group->stop(1000);
  for (pid_t member : members) EXPECT_FALSE(running(member)) << member;
}

TEST(ProcessGroup, SaysWhenTheProgramCannotBeStarted) {
  test_support::TempDir dir;
  auto group =
      ProcessGroup::start({"no-such-program-here"}, plain_env(), dir.path().string(), (dir.path() / "log").string());
  ASSERT_FALSE(group);
  EXPECT_NE(group.error().find("no-such-program-here"), std::string::npos);
}

TEST(ProcessGroup, ReportsTheExitOfAProgramThatEnds) {
  test_support::TempDir dir;
  auto group =
      ProcessGroup::start({"sh", "-c", "exit 3"}, plain_env(), dir.path().string(), (dir.path() / "log").string());
  ASSERT_TRUE(group) << group.error();
  std::optional<int> status;
  for (int i = 0; i < 500 && !status; ++i) {
    usleep(10'000);
    status = group->exit_status();
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

}  // namespace
}  // namespace clipboard_bench
