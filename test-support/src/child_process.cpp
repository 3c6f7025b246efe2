// Child processes for the end-to-end tests.
#include "test_support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const EnvChanges& env,
                           const std::filesystem::path& output_dir, const std::string& name,
                           const std::optional<std::filesystem::path>& stdin_path)
    : out_path_(output_dir / (name + ".out")), err_path_(output_dir / (name + ".err")) {
  // Everything the child needs is built before fork: between fork and exec only
  // async-signal-safe calls are allowed, and the test may run other threads.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!env.contains(std::string(entry.substr(0, entry.find('='))))) env_strings.emplace_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (value) env_strings.push_back(key + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Emptied here, before the child runs, so nothing an earlier run wrote can be read as its output.
  std::ofstream(out_path_, std::ios::trunc).close();
  std::ofstream(err_path_, std::ios::trunc).close();
  const std::string input = stdin_path ? stdin_path->string() : std::string("/dev/null");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child must not outlive an aborted test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open(input.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

ExitResult ChildProcess::collect(int wait_status) const {
  ExitResult r;
  r.exited = WIFEXITED(wait_status);
  r.status = r.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  r.out = read_file(out_path_);
  r.err = read_file(err_path_);
  return r;
}

std::optional<ExitResult> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (reaped_status_) return collect(*reaped_status_);
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      reaped_status_ = status;
      return collect(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  reaped_status_ = status;
  return false;
}

void ChildProcess::terminate() { send_signal(SIGTERM); }

void ChildProcess::send_signal(int signo) {
  if (pid_ > 0) kill(pid_, signo);
}

std::string ChildProcess::stdout_text() const { return read_file(out_path_); }

}  // namespace test_support
