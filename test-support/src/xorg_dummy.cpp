// Starting and stopping a private Xorg on the dummy driver for the tests.
#include "test_support/xorg_dummy.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "test_support/xvfb.hpp"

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

  auto server = start_display_server({"Xorg", "-config", config_file.string(), "-configdir",
                                      (dir->path() / "xorg.conf.d").string(), "-logfile", log_file.string(), "-noreset",
                                      "-nolisten", "tcp", "-novtswitch", "-sharevts"});
  if (!server) return std::unexpected("Xorg with the dummy driver did not start; see " + log_file.string());
  return XorgDummy(server->pid, std::move(server->display), std::move(dir));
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
