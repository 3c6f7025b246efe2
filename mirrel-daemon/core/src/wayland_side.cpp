// The Wayland compositor's clipboard, recorded and owned beside the X one by the same rules.
#include <fmt/format.h>

#include "mirrel_daemon/core/daemon_core.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon::wayland";

}  // namespace

void DaemonCore::connect_wayland() {
  WaylandHooks hooks;
  hooks.on_copy = [this](Selection selection, const Content& content) {
    return record_wayland_copy(selection, content);
  };
  auto connected = WaylandClipboard::connect(limits_.monitor, std::move(hooks));
  // X programs are still recorded through Xwayland: the daemon goes on without it.
  if (!connected) {
    base::log::warn(log_target, "cannot record the Wayland clipboard: {}", connected.error().message());
    return;
  }
  if (*connected) wayland_.emplace(std::move(**connected));
}

void DaemonCore::on_wayland_ready(std::span<const pollfd> fds) {
  if (auto handled = wayland_->on_ready(fds); !handled) {
    base::log::warn(log_target, "lost the Wayland compositor, recording through X only: {}", handled.error().message());
    wayland_.reset();
  }
}

bool DaemonCore::record_wayland_copy(Selection selection, const Content& content) {
  if (bridge_.is_echo(CopySide::Wayland, selection, content)) return false;
  if (auto reason = rules_.reject(content)) {
    base::log::debug(log_target, "{} {} not recorded: {}", selection_name(selection), content_type_name(content.kind),
                     *reason);
    return false;
  }
  base::log::debug(log_target, "{} changed on Wayland: {} bytes of {}", selection_name(selection), content.bytes.size(),
                   content_type_name(content.kind));
  auto id = rules_.record(content, std::nullopt);
  if (!id) {
    base::log::error(log_target, "could not record an entry: {}", id.error().message());
    return false;
  }
  return true;
}

}  // namespace mirrel::daemon
