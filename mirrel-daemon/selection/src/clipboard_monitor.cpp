// The selection monitor: owner changes from XFixes or polling, coalesced to the newest owner,
// conversions in flight per selection and their captures delivered as they finish.
#include "mirrel_daemon/selection/clipboard_monitor.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "mirrel_daemon/selection/conversion.hpp"
#include "mirrel_daemon/selection/x11_error.hpp"
#include "monitor_state.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {

namespace {

// XFixes must be told which version the client speaks before any other request of it.
std::optional<std::uint8_t> init_xfixes(xcb_connection_t* conn) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(conn, &xcb_xfixes_id);
  if (extension == nullptr || !extension->present) return std::nullopt;
  auto version =
      panekit_x11::wait_reply(conn, xcb_xfixes_query_version_reply,
                              xcb_xfixes_query_version(conn, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION));
  if (!version) return std::nullopt;
  return extension->first_event;
}

}  // namespace

std::expected<ClipboardMonitor, Error> ClipboardMonitor::create(std::optional<std::string> display,
                                                                MonitorOptions options, MonitorListener* listener) {
  auto conn = panekit_x11::Connection::connect(display);
  if (!conn) return std::unexpected(from_x11_connect(conn.error(), display));
  auto atoms = SelectionAtoms::create(*conn);
  if (!atoms) return std::unexpected(atoms.error());

  xcb_connection_t* c = conn->conn();
  auto window = conn->generate_id();
  if (!window) return std::unexpected(from_x11(window.error()));
  // XFixes reports owner changes relative to a window of ours; it is never mapped.
  const std::uint32_t values[] = {1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, *window, conn->screen().root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
  if (auto sent = panekit_x11::check_sent(c); !sent) return std::unexpected(from_x11(sent.error()));

  const auto xfixes_event = init_xfixes(c);
  if (!xfixes_event) {
    base::log::info(monitor_parts::kLogTarget, "the X server has no XFixes: polling the selection owners");
  }
  auto state = std::make_unique<State>(std::move(*conn), *atoms, *window, xfixes_event, options, listener);
  state->read_owners();
  state->set_options(options, Clock::now());
  if (auto failed = panekit_x11::send_failure(state->c())) return std::unexpected(from_x11(*failed));
  return ClipboardMonitor(std::move(state));
}

ClipboardMonitor::ClipboardMonitor(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClipboardMonitor::ClipboardMonitor(ClipboardMonitor&&) noexcept = default;
ClipboardMonitor& ClipboardMonitor::operator=(ClipboardMonitor&&) noexcept = default;
ClipboardMonitor::~ClipboardMonitor() = default;

void ClipboardMonitor::set_options(MonitorOptions options) { state_->set_options(options, Clock::now()); }

std::uint64_t ClipboardMonitor::paste(std::function<void(std::expected<std::string, Error>)> done) {
  return state_->paste(std::move(done));
}

void ClipboardMonitor::cancel_paste(std::uint64_t paste) { state_->cancel_paste(paste); }

void ClipboardMonitor::save_clipboard(xcb_timestamp_t time, std::vector<xcb_atom_t> targets,
                                      std::chrono::milliseconds limit,
                                      std::function<void(std::expected<Capture, Error>)> done) {
  state_->save_clipboard(time, std::move(targets), limit, std::move(done));
}

bool ClipboardMonitor::uses_xfixes() const { return state_->uses_xfixes(); }

int ClipboardMonitor::fd() const { return state_->fd(); }

std::expected<void, Error> ClipboardMonitor::dispatch() { return state_->dispatch(); }

std::optional<Clock::time_point> ClipboardMonitor::next_deadline() const { return state_->next_deadline(); }

void ClipboardMonitor::on_deadline(Clock::time_point now) { state_->on_deadline(now); }

}  // namespace mirrel::daemon
