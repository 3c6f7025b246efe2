// Starting sway headless for the tests.
#include "sway_session.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace daemon_e2e {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::expected<SwaySession, std::string> SwaySession::start(const std::filesystem::path& dir) {
  if (::access("/usr/bin/sway", X_OK) != 0 || ::access("/usr/bin/Xwayland", X_OK) != 0 ||
      ::access("/usr/bin/xhost", X_OK) != 0) {
    return std::unexpected("sway, Xwayland or xhost is not installed (scripts/deps installs them)");
  }
  // sway refuses to run as root: then it runs as nobody, and lets root's programs (the daemon,
  // xclip) onto its Xwayland, which otherwise admits its own user only.
  const bool as_root = ::geteuid() == 0;
  const passwd* nobody = ::getpwnam("nobody");
  if (as_root && nobody == nullptr) return std::unexpected("no user \"nobody\" to run sway as");
  // Every folder above sway's own must let it through.
  if (as_root) ::chmod(dir.c_str(), 0711);
  const auto runtime = dir / "sway";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  if (as_root && ::chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
    return std::unexpected("cannot give sway's runtime folder to nobody");
  }
  const auto config = dir / "sway.config";
  const auto ready = dir / "sway-ready";
  const auto display_file = runtime / "x-display";
  // Run once sway is up, with DISPLAY set to its Xwayland's.
  std::ofstream(ready) << "#!/bin/sh\n"
                       << (as_root ? "xhost +si:localuser:root >/dev/null 2>&1\n" : "") << "echo \"$DISPLAY\" > "
                       << display_file.string() << "\n";
  ::chmod(ready.c_str(), 0755);
  std::ofstream(config) << "xwayland enable\nexec " << ready.string() << "\n";
  ::chmod(config.c_str(), 0644);

  SwaySession session;
  std::vector<std::string> argv{"/usr/bin/sway", "-c", config.string()};
  if (as_root) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--pdeathsig", "KILL"});
  }
  session.sway_ =
      std::make_unique<test_support::ChildProcess>(argv,
                                                   test_support::EnvChanges{{"HOME", runtime.string()},
                                                                            {"XDG_RUNTIME_DIR", runtime.string()},
                                                                            {"XDG_CONFIG_HOME", runtime.string()},
                                                                            {"WLR_BACKENDS", "headless"},
                                                                            {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                                            {"WLR_RENDERER", "pixman"},
                                                                            {"DISPLAY", std::nullopt},
                                                                            {"WAYLAND_DISPLAY", std::nullopt},
                                                                            {"SWAYSOCK", std::nullopt}},
                                                   dir, "sway");
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!session.sway_->running()) break;
    std::string x_display = read_file(display_file);
    std::string socket;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket = entry.path().string();
    }
    if (!socket.empty() && x_display.ends_with('\n') && x_display.size() > 1) {
      x_display.pop_back();
      session.wayland_display_ = socket;
      session.x_display_ = x_display;
      return session;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::unexpected("sway did not start headless: " + read_file(dir / "sway.err"));
}

SwaySession::~SwaySession() {
  if (!sway_) return;
  sway_->terminate();
  sway_->wait(5s);
}

}  // namespace daemon_e2e
