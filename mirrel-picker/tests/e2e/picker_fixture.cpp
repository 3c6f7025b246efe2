// The end-to-end fixture's processes and helpers.
#include "picker_fixture.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

std::vector<Entry> numbered_entries(std::size_t count) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back({1000 + i, fmt::format("entry {}", i), std::nullopt});
  return entries;
}

void PickerTest::start_x(std::vector<std::string> extra_args) {
  auto server = test_support::Xvfb::start(std::move(extra_args));
  ASSERT_TRUE(server.has_value()) << server.error();
  x_.emplace(std::move(*server));
  client_.emplace(x_->display());
  ASSERT_TRUE(client_->ok()) << "cannot connect to " << x_->display();
}

void PickerTest::start_daemon(const std::vector<Entry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) {
    list.push_back({{"id", e.id},
                    {"preview", e.preview},
                    {"content_type", e.content_type},
                    {"size", e.preview.size()},
                    {"timestamp", "2026-12-12 09:00:00"},
                    {"pinned", e.pinned},
                    {"source", e.source ? nlohmann::json(*e.source) : nlohmann::json(nullptr)}});
  }
  const auto history = dir_.write("history.json", list.dump());
  daemon_.emplace(std::vector<std::string>{MIRREL_DEMO_DAEMON, "--socket", socket_path().string(), "--history",
                                           history.string(), "--requests", (dir() / "requests.log").string()},
                  EnvChanges{}, dir(), "daemon");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (daemon_->stdout_text().find("listening") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the demo daemon did not start";
    ASSERT_TRUE(daemon_->running()) << "the demo daemon ended";
    std::this_thread::sleep_for(10ms);
  }
}

void PickerTest::stop_daemon() {
  daemon_->terminate();
  ASSERT_TRUE(daemon_->wait(10s).has_value());
}

void PickerTest::start_picker(const EnvChanges& env, std::optional<std::string> config_text) {
  dir_.write("config/mirrel/config.toml",
             config_text.value_or(fmt::format("[daemon]\nsocket_path = \"{}\"\n", socket_path().string())));
  EnvChanges all = {{"DISPLAY", x_ ? std::optional(x_->display()) : std::nullopt},
                    {"XDG_CONFIG_HOME", (dir() / "config").string()},
                    {"HOME", dir().string()},
                    {"XDG_RUNTIME_DIR", dir().string()},
                    {"MIRREL_LOG", std::nullopt},
                    {"NO_COLOR", "1"}};
  for (const auto& [key, value] : env) all[key] = value;
  picker_.emplace(std::vector<std::string>{MIRREL_PICKER_BINARY, "ignored-argument"}, all, dir(), "picker");
}

xcb_window_t PickerTest::wait_for_popup() {
  auto window = client_->wait_for_window("mirrel-picker", 20s);
  EXPECT_TRUE(window.has_value()) << "no popup appeared"
                                  << (picker_ && !picker_->running() ? "; the picker ended: " + picker_->wait(0ms)->err
                                                                     : std::string());
  if (!window) return XCB_NONE;
  popup_ = *window;
  auto frame = client_->wait_for_frame(
      popup_, [](const x_driver::Image& image) { return image.rgb(300, 27) == rgb::search_field; }, 20s);
  EXPECT_TRUE(frame && frame->rgb(300, 27) == rgb::search_field) << "no first frame";
  return popup_;
}

x_driver::Image PickerTest::wait_for_frame(const std::function<bool(const x_driver::Image&)>& ready) {
  auto frame = client_->wait_for_frame(popup_, ready, 20s);
  EXPECT_TRUE(frame && ready(*frame)) << "the expected frame did not appear";
  return frame ? *frame : x_driver::Image{};
}

ExitResult PickerTest::wait_for_exit(std::chrono::milliseconds limit) {
  auto result = picker_->wait(limit);
  EXPECT_TRUE(result.has_value()) << "the picker did not end";
  return result.value_or(ExitResult{});
}

std::vector<std::string> PickerTest::requests() const {
  std::ifstream in(dir() / "requests.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int cursor_x(const x_driver::Image& image) {
  for (int x = 30; x < 580; ++x) {
    if (image.rgb(x, 27) == rgb::cursor) return x;
  }
  return -1;
}

}  // namespace e2e
