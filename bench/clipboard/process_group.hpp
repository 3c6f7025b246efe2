// Programs the harness starts, each in a process group of its own, and what they and their
// children use (memory and CPU time, read from /proc).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace clipboard_bench {

/// A wait status in words: "exited with status 1", "killed by signal 11 (Segmentation fault)".
std::string describe_wait_status(int status);

/// Makes the harness the reaper of its orphaned descendants, so a program that forks and lets its
/// parent exit still counts as started by us; call once, first thing.
void become_subreaper();

/// Reaps every exited child without blocking and remembers their status.
void reap_children();

/// The wait status of child `pid` once it has exited (reaping first), else nothing.
std::optional<int> exit_status_of(pid_t pid);

/// A program started in a new process group, stopped with its whole group and every descendant
/// when the owner goes. Move-only.
class ProcessGroup {
 public:
  /// Starts `args` (looked up in PATH) with exactly `env`, in `cwd`, its output appended to
  /// `log_path`, `inherit_fd` (if any) left open across exec. SIGTERM reaches it when the
  /// harness dies.
  static std::expected<ProcessGroup, std::string> start(const std::vector<std::string>& args,
                                                        const std::vector<std::string>& env, const std::string& cwd,
                                                        const std::string& log_path, int inherit_fd = -1);

  ProcessGroup(ProcessGroup&& other) noexcept;
  ProcessGroup& operator=(ProcessGroup&& other) noexcept;
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  ~ProcessGroup();

  pid_t pid() const { return pid_; }

  /// The wait status when the leader has exited, else nothing.
  std::optional<int> exit_status() const;

  /// The leader and every live descendant, and any other member of its group.
  std::vector<pid_t> members() const;

  /// SIGTERM to the group and each member, then SIGKILL to what is left after `grace_ms`.
  void stop(int grace_ms = 2000);

 private:
  explicit ProcessGroup(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

/// What a set of processes use, summed over them.
struct Usage {
  double peak_rss_mib = 0;  // VmHWM
  double rss_mib = 0;       // VmRSS
  double cpu_ms = 0;        // user and system time of every thread so far
  int processes = 0;
};

/// Reads /proc for each of `pids`; processes gone meanwhile are skipped.
Usage measure(const std::vector<pid_t>& pids);

/// Kills every group started so far; safe in a signal handler.
void kill_all_groups_from_signal_handler();

}  // namespace clipboard_bench
