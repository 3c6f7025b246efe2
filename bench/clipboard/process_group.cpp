// Process groups the harness starts, their stopping, and their use of memory and CPU from /proc.
#include "clipboard/process_group.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "clipboard/monotonic.hpp"

namespace clipboard_bench {

namespace {

// Groups started and not yet stopped, for the signal handler: a fixed table of atomics, since a
// handler may neither allocate nor lock.
constexpr std::size_t max_groups = 32;
std::array<std::atomic<pid_t>, max_groups> live_groups{};

std::map<pid_t, int>& reaped() {
  static std::map<pid_t, int> statuses;
  return statuses;
}

void remember_group(pid_t pid) {
  for (auto& slot : live_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void forget_group(pid_t pid) {
  for (auto& slot : live_groups) {
    pid_t expected = pid;
    slot.compare_exchange_strong(expected, 0);
  }
}

struct ProcStat {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  char state = '?';
};

// /proc/PID/stat: "pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses, so the
// fields are read after the last ')'.
std::optional<ProcStat> read_stat(pid_t pid, std::uint64_t* ticks = nullptr) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  ProcStat stat;
  stat.pid = pid;
  fields >> stat.state >> stat.ppid >> stat.pgrp;
  if (ticks) {
    std::string skip;
    // Fields 6 to 13 (session .. majflt), then 14 utime and 15 stime.
    for (int i = 0; i < 8; ++i) fields >> skip;
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    fields >> utime >> stime;
    *ticks = utime + stime;
  }
  if (!fields) return std::nullopt;
  return stat;
}

std::vector<ProcStat> all_processes() {
  std::vector<ProcStat> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    if (auto stat = read_stat(static_cast<pid_t>(pid))) out.push_back(*stat);
  }
  closedir(dir);
  return out;
}

bool alive(pid_t pid) {
  const auto stat = read_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

// kB from a "Name:   123 kB" line of /proc/PID/status.
double status_mib(const std::string& status, std::string_view name) {
  const auto at = status.find(name);
  if (at == std::string::npos) return 0;
  return std::strtod(status.c_str() + at + name.size(), nullptr) / 1024.0;
}

// CPU time of every thread: schedstat's first field is nanoseconds on the CPU; /proc/PID/stat's
// clock ticks (10 ms) are the fall-back where schedstat is missing.
double cpu_ms(pid_t pid) {
  double total_ns = 0;
  bool found = false;
  if (DIR* dir = opendir(fmt::format("/proc/{}/task", pid).c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(fmt::format("/proc/{}/task/{}/schedstat", pid, entry->d_name));
      double ns = 0;
      if (in >> ns) {
        total_ns += ns;
        found = true;
      }
    }
    closedir(dir);
  }
  if (found) return total_ns / 1e6;
  std::uint64_t ticks = 0;
  if (!read_stat(pid, &ticks)) return 0;
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exited with status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return fmt::format("killed by signal {} ({})", WTERMSIG(status), strsignal(WTERMSIG(status)));
  return fmt::format("wait status {:#x}", status);
}

void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

void reap_children() {
  int status = 0;
  pid_t pid = 0;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) reaped()[pid] = status;
}

std::expected<ProcessGroup, std::string> ProcessGroup::start(const std::vector<std::string>& args,
                                                             const std::vector<std::string>& env,
                                                             const std::string& cwd, const std::string& log_path,
                                                             int inherit_fd) {
  if (args.empty()) return std::unexpected(std::string("no program given"));
  std::vector<std::string> arg_copy = args;
  std::vector<std::string> env_copy = env;
  std::vector<char*> argv;
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return std::unexpected(fmt::format("fork: {}", std::strerror(errno)));
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (inherit_fd >= 0) fcntl(inherit_fd, F_SETFD, 0);
    const int null = open("/dev/null", O_RDONLY);
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null >= 0) dup2(null, STDIN_FILENO);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    if (chdir(cwd.c_str()) != 0) {
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    execvpe(argv[0], argv.data(), envp.data());
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  // Set on both sides: whichever runs first, the group exists before anyone signals it.
  setpgid(pid, pid);
  close(report[1]);
  int error = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {}
  close(report[0]);
  ProcessGroup group(pid);
  remember_group(pid);
  if (got == static_cast<ssize_t>(sizeof error)) {
    group.stop(0);
    return std::unexpected(fmt::format("cannot start {}: {}", args[0], std::strerror(error)));
  }
  return group;
}

ProcessGroup::ProcessGroup(ProcessGroup&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ProcessGroup& ProcessGroup::operator=(ProcessGroup&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ProcessGroup::~ProcessGroup() { stop(); }

std::optional<int> exit_status_of(pid_t pid) {
  reap_children();
  const auto found = reaped().find(pid);
  if (found == reaped().end()) return std::nullopt;
  return found->second;
}

std::optional<int> ProcessGroup::exit_status() const {
  if (pid_ <= 0) return std::nullopt;
  return exit_status_of(pid_);
}

std::vector<pid_t> ProcessGroup::members() const {
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  const auto processes = all_processes();
  std::set<pid_t> found;
  if (alive(pid_)) found.insert(pid_);
  for (const auto& p : processes) {
    if (p.pgrp == pid_ && p.state != 'Z') found.insert(p.pid);
  }
  // Descendants by parent links, repeated until nothing new joins (a child may be listed before
  // its parent).
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : processes) {
      if (p.state != 'Z' && !found.contains(p.pid) && (found.contains(p.ppid) || p.ppid == pid_)) {
        found.insert(p.pid);
        grew = true;
      }
    }
  }
  out.assign(found.begin(), found.end());
  return out;
}

void ProcessGroup::stop(int grace_ms) {
  if (pid_ <= 0) return;
  auto members_left = members();
  kill(-pid_, SIGTERM);
  for (pid_t member : members_left) kill(member, SIGTERM);
  const std::int64_t deadline = now_ns() + ms(grace_ms);
  for (;;) {
    reap_children();
    std::erase_if(members_left, [](pid_t member) { return !alive(member); });
    if (members_left.empty() || now_ns() >= deadline) break;
    usleep(10'000);
  }
  if (!members_left.empty()) {
    kill(-pid_, SIGKILL);
    for (pid_t member : members_left) kill(member, SIGKILL);
    const std::int64_t kill_deadline = now_ns() + ms(1000);
    while (now_ns() < kill_deadline) {
      reap_children();
      std::erase_if(members_left, [](pid_t member) { return !alive(member); });
      if (members_left.empty()) break;
      usleep(10'000);
    }
  }
  reap_children();
  forget_group(pid_);
  pid_ = -1;
}

Usage measure(const std::vector<pid_t>& pids) {
  Usage usage;
  for (pid_t pid : pids) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::stringstream text;
    text << in.rdbuf();
    const std::string status = text.str();
    if (status.empty()) continue;
    usage.peak_rss_mib += status_mib(status, "VmHWM:");
    usage.rss_mib += status_mib(status, "VmRSS:");
    usage.cpu_ms += cpu_ms(pid);
    ++usage.processes;
  }
  return usage;
}

void kill_all_groups_from_signal_handler() {
  for (auto& slot : live_groups) {
    const pid_t pid = slot.load();
    if (pid > 0) kill(-pid, SIGKILL);
  }
}

}  // namespace clipboard_bench
