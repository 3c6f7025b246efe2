// Starting and stopping a private Xorg on the dummy driver for the tests.
#include "test_support/xorg_dummy.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

namespace test_support {
namespace {

// Input devices and GLX are off: the tests need neither, and both slow the start or fail
// without hardware. The large VideoRam lets RandR grow the screen for several outputs.
constexpr std::string_view config = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Module"
  Disable "glx"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
)";

bool executable_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    if (access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

bool XorgDummy::available() {
  return executable_on_path("Xorg") && std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so");
}

std::expected<XorgDummy, std::string> XorgDummy::start() {
  auto dir = std::make_unique<TempDir>();
  const auto config_file = dir->write("xorg.conf", config);
  std::filesystem::create_directories(dir->path() / "xorg.conf.d");
  const auto log_file = dir->path() / "Xorg.log";

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2: ") + std::strerror(errno));
  std::vector<std::string> args = {"Xorg",       "-displayfd",  std::to_string(fds[1]),
                                   "-config",    config_file.string(), "-configdir",
                                   (dir->path() / "xorg.conf.d").string(), "-logfile", log_file.string(),
                                   "-noreset",   "-nolisten",   "tcp", "-novtswitch", "-sharevts"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Without this an aborted test run would leave the server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    fcntl(fds[1], F_SETFD, 0);  // the display fd must survive exec
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    execvp("Xorg", argv.data());
    _exit(127);
  }
  close(fds[1]);

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return std::unexpected("Xorg with the dummy driver did not start; see " + log_file.string());
  }
  return XorgDummy(pid, ":" + number, std::move(dir));
}

XorgDummy::XorgDummy(XorgDummy&& other) noexcept
    : pid_(other.pid_), display_(std::move(other.display_)), dir_(std::move(other.dir_)) {
  other.pid_ = -1;
}

XorgDummy& XorgDummy::operator=(XorgDummy&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    display_ = std::move(other.display_);
    dir_ = std::move(other.dir_);
    other.pid_ = -1;
  }
  return *this;
}

XorgDummy::~XorgDummy() { stop(); }

void XorgDummy::stop() noexcept {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace test_support
