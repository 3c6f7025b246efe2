// The daemon's end-to-end fixture.
#include "daemon_fixture.hpp"

#include <fstream>
#include <iterator>
#include <thread>

#include "daemon_folders.hpp"
#include "mirrel/ipc/client.hpp"
#include "x_driver/x_client.hpp"

namespace daemon_e2e {

namespace proto = mirrel::ipc::protocol;

void DaemonTest::SetUp() {
  auto server = test_support::Xvfb::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  x_.emplace(std::move(*server));
  mirrel::daemon::testing::make_daemon_folders(dir());
}

EnvChanges DaemonTest::env() const {
  EnvChanges env = mirrel::daemon::testing::daemon_env(dir(), display());
  for (const auto& [name, value] : extra_env_) env[name] = value;
  return env;
}

void DaemonTest::write_config(const std::string& text) const { std::ofstream(config_file()) << text; }

void DaemonTest::start_daemon() {
  daemon_name_ = fmt_name("daemon", ++runs_);
  daemon_.emplace(std::vector<std::string>{MIRREL_BINARY, "daemon"}, env(), dir(), daemon_name_);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = mirrel::ipc::client::send_command_blocking(socket_path(), proto::Status{});
    if (reply && reply->success) return;
    if (!daemon_->running()) break;
    std::this_thread::sleep_for(20ms);
  }
  auto ended = daemon_->wait(0ms);
  FAIL() << "the daemon did not start" << (ended ? ": " + ended->err : std::string());
}

std::string DaemonTest::daemon_log() const {
  std::ifstream in(dir() / (daemon_name_ + ".err"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ExitResult DaemonTest::stop_daemon() {
  daemon_->terminate();
  auto ended = daemon_->wait(10s);
  if (!ended) {
    ADD_FAILURE() << "the daemon did not stop on SIGTERM";
    return {};
  }
  return *ended;
}

ExitResult DaemonTest::run_daemon_to_exit(std::chrono::milliseconds limit) {
  ChildProcess child({MIRREL_BINARY, "daemon"}, env(), dir(), fmt_name("daemon", ++runs_));
  auto ended = child.wait(limit);
  if (!ended) {
    ADD_FAILURE() << "the daemon kept running";
    return {};
  }
  return *ended;
}

ExitResult DaemonTest::mirrel(std::vector<std::string> args, std::optional<std::string> stdin_text) {
  args.insert(args.begin(), MIRREL_BINARY);
  std::optional<std::filesystem::path> input;
  if (stdin_text) {
    input = dir() / fmt_name("stdin", ++runs_);
    std::ofstream(*input, std::ios::binary) << *stdin_text;
  }
  ChildProcess child(std::move(args), env(), dir(), fmt_name("cli", ++runs_), input);
  auto ended = child.wait(20s);
  if (!ended) {
    ADD_FAILURE() << "mirrel did not end";
    return {};
  }
  return *ended;
}

proto::Response DaemonTest::request(const proto::Command& command) {
  auto reply = mirrel::ipc::client::send_command_blocking(socket_path(), command);
  if (!reply) {
    ADD_FAILURE() << "request failed: " << reply.error().message();
    return {};
  }
  return *reply;
}

std::vector<proto::EntryInfo> DaemonTest::history() {
  const proto::Response reply = request(proto::History{0});
  if (!reply.success || !reply.data) return {};
  auto entries = proto::read_history(*reply.data);
  if (!entries) {
    ADD_FAILURE() << "history reply: " << entries.error().description;
    return {};
  }
  return *entries;
}

proto::EntryInfo DaemonTest::wait_for_newest(const std::string& preview) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto entries = history();
    if (!entries.empty() && entries.front().preview == preview) return entries.front();
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "no entry \"" << preview << "\" was recorded";
  return {};
}

ChildProcess& DaemonTest::xclip_copy(const std::string& content, const std::string& selection,
                                     std::optional<std::string> target) {
  const auto input = dir() / fmt_name("xclip-in", ++runs_);
  std::ofstream(input, std::ios::binary) << content;
  std::vector<std::string> args{"/usr/bin/xclip", "-quiet", "-selection", selection, "-i", input.string()};
  if (target) args.insert(args.end(), {"-t", *target});
  clients_.push_back(std::make_unique<ChildProcess>(args, env(), dir(), fmt_name("xclip", ++runs_)));
  // xclip takes the selection some time after it starts; a later copy must not overtake it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (xclip_paste(selection, target) != content) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "xclip did not take " << selection;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  return *clients_.back();
}

ChildProcess& DaemonTest::xsel_copy(const std::string& content) {
  const auto input = dir() / fmt_name("xsel-in", ++runs_);
  std::ofstream(input, std::ios::binary) << content;
  clients_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/xsel", "--nodetach", "-b", "-i"},
                                                    env(), dir(), fmt_name("xsel", ++runs_), input));
  return *clients_.back();
}

bool DaemonTest::wait_for_paste(const std::string& expected, std::optional<std::string> target,
                                std::chrono::milliseconds limit) {
  return wait_until([&] { return xclip_paste("clipboard", target) == expected; }, limit);
}

bool DaemonTest::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string DaemonTest::xclip_paste(const std::string& selection, std::optional<std::string> target) {
  std::vector<std::string> args{"/usr/bin/xclip", "-o", "-selection", selection};
  if (target) args.insert(args.end(), {"-t", *target});
  ChildProcess child(args, env(), dir(), fmt_name("xclip-out", ++runs_));
  auto ended = child.wait(20s);
  if (!ended) {
    ADD_FAILURE() << "xclip -o did not end";
    return {};
  }
  return ended->out;
}

std::optional<ExitResult> DaemonTest::pick_second_entry() {
  x_driver::XClient driver(display());
  EXPECT_TRUE(driver.ok());
  if (!driver.ok()) return std::nullopt;
  EnvChanges picker_env = env();
  picker_env["MIRREL_LOG"] = std::nullopt;
  ChildProcess picker({MIRREL_PICKER_BINARY}, picker_env, dir(), "picker");
  auto popup = driver.wait_for_window("mirrel-picker", 20s);
  EXPECT_TRUE(popup.has_value()) << "no popup appeared";
  if (!popup) return std::nullopt;
  // The search field's colour marks the first frame; keys reach the picker once it is drawn.
  auto frame = driver.wait_for_frame(
      *popup, [](const x_driver::Image& image) { return image.rgb(300, 27) == 0x313244; }, 20s);
  EXPECT_TRUE(frame.has_value()) << "no first frame";
  if (!frame) return std::nullopt;
  driver.tap(x_driver::keycode::down);
  driver.tap(x_driver::keycode::enter);
  auto ended = picker.wait(20s);
  EXPECT_TRUE(ended.has_value()) << "the picker did not end";
  return ended;
}

}  // namespace daemon_e2e
