// What requests ask of the daemon as a whole: its own part of `status`, `reload` and `quit`.
#include <utility>

#include "mirrel_daemon/core/daemon_core.hpp"
#include "mirrel_daemon/core/daemon_only_config.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon::requests";

}  // namespace

void DaemonCore::publish(ipc::EventKind kind, nlohmann::json fields) { replies_.publish(kind, std::move(fields)); }

nlohmann::json DaemonCore::status() {
  return {
      {"watching", {{"clipboard", config_.behavior.watch_clipboard}, {"primary", config_.behavior.watch_primary}}},
      {"xfixes", monitor_->uses_xfixes()},
      {"socket", server_->path().string()},
  };
}

void DaemonCore::stop() {
  if (stopping_) return;
  stopping_ = true;
  base::log::info(log_target, "stopping");
}

std::expected<void, Error> DaemonCore::reload() {
  auto fresh = load_daemon_config(setup_.config_path);
  if (!fresh) return std::unexpected(fresh.error());
  auto max_age_days = read_max_age_days(setup_.config_path);
  if (!max_age_days) return std::unexpected(max_age_days.error());
  auto filter = ContentFilter::create(*fresh);
  if (!filter) return std::unexpected(filter.error());

  if (fresh->history.persist != config_.history.persist ||
      fresh->history.persist_path != config_.history.persist_path ||
      fresh->daemon.socket_path != config_.daemon.socket_path || fresh->daemon.log_file != config_.daemon.log_file) {
    base::log::warn(log_target, "the history location, the socket and the log file take effect at the next start");
  }
  set_log_level(fresh->daemon.log_level);
  rules_.reconfigure(std::move(*filter), recording_options(*fresh));
  limits_ = daemon_limits(*fresh);
  requests_->set_limits(RequestLimits{limits_.max_text_bytes, limits_.max_image_bytes});
  monitor_->set_options(limits_.monitor);
  if (wayland_) wayland_->set_options(limits_.monitor);
  server_->set_budgets(limits_.server);
  config_.behavior = fresh->behavior;
  config_.filters = fresh->filters;
  config_.history.max_entries = fresh->history.max_entries;
  config_.daemon.log_level = fresh->daemon.log_level;
  auto dropped = store_->trim(config_.history.max_entries);
  if (!dropped) return std::unexpected(dropped.error());
  for (std::uint64_t id : *dropped) publish(ipc::EventKind::Deleted, {{"id", id}});
  if (auto aged = keep_for_days(*max_age_days); !aged) return std::unexpected(aged.error());
  base::log::info(log_target, "configuration reloaded");
  return {};
}

}  // namespace mirrel::daemon
