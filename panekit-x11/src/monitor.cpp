// Monitor detection through RandR 1.5 and the ordering that puts the primary monitor first.
#include "panekit_x11/monitor.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <xcb/randr.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "panekit_x11/reply.hpp"

namespace panekit_x11 {
namespace {

constexpr const char* log_target = "panekit_x11::monitor";

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) { return base::utf8::decode_lossy(bytes); }

std::vector<Monitor> monitors_from_outputs(const std::vector<OutputRecord>& outputs,
                                           std::optional<std::uint32_t> primary_output) {
  std::vector<Monitor> monitors;
  for (const auto& out : outputs) {
    if (out.connection != XCB_RANDR_CONNECTION_CONNECTED || out.crtc == XCB_NONE || !out.geometry) continue;
    const CrtcGeometry& g = *out.geometry;
    if (g.width == 0 || g.height == 0) continue;
    monitors.push_back({decode_utf8_lossy(out.name), g.x, g.y, g.width, g.height, out.width_mm, out.height_mm,
                        primary_output && *primary_output == out.output});
  }
  // Primary first, then left to right; stable so outputs equal in both keep RandR's order.
  std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    return a.x < b.x;
  });
  return monitors;
}

Monitor fallback_monitor(std::uint16_t screen_width, std::uint16_t screen_height) {
  return {"default", 0, 0, screen_width, screen_height, 0, 0, true};
}

std::optional<Monitor> first_primary(const std::vector<Monitor>& monitors) {
  for (const auto& m : monitors) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

std::expected<std::vector<Monitor>, X11Error> detect_monitors(const Connection& conn) {
  xcb_connection_t* c = conn.conn();
  const xcb_window_t root = conn.screen().root;

  // libxcb shuts the whole connection down when asked to send a request of an extension the
  // server lacks, so the extension is looked up first (a cached QueryExtension) and its absence
  // is reported without breaking the connection the caller shares.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr || ext->present == 0) return std::unexpected(X11Error::randr_not_available());

  auto version_cookie = xcb_randr_query_version(c, 1, 5);
  if (send_failure(c)) return std::unexpected(X11Error::randr_not_available());
  auto version = wait_reply(c, xcb_randr_query_version_reply, version_cookie);
  if (!version) return std::unexpected(X11Error::randr_not_available());
  base::log::debug(log_target, "RandR version: {}.{}", (*version)->major_version, (*version)->minor_version);

  // GetScreenResources rather than ...Current: it lets the server re-probe its outputs.
  auto resources_cookie = xcb_randr_get_screen_resources(c, root);
  if (auto sent = check_sent(c); !sent) return std::unexpected(sent.error());
  auto resources = wait_reply(c, xcb_randr_get_screen_resources_reply, resources_cookie);
  if (!resources) return std::unexpected(resources.error());
  const xcb_randr_get_screen_resources_reply_t* screen_resources = resources->get();
  const xcb_timestamp_t config_timestamp = screen_resources->config_timestamp;

  // A missing primary output is normal; any failure here just means there is none.
  std::optional<std::uint32_t> primary;
  auto primary_cookie = xcb_randr_get_output_primary(c, root);
  if (!send_failure(c)) {
    auto reply = wait_reply(c, xcb_randr_get_output_primary_reply, primary_cookie);
    if (reply && (*reply)->output != XCB_NONE) primary = (*reply)->output;
  }

  std::vector<OutputRecord> records;
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_outputs(screen_resources);
  const int output_count = xcb_randr_get_screen_resources_outputs_length(screen_resources);
  for (int i = 0; i < output_count; ++i) {
    auto info_cookie = xcb_randr_get_output_info(c, outputs[i], config_timestamp);
    if (auto sent = check_sent(c); !sent) return std::unexpected(sent.error());
    auto info_reply = wait_reply(c, xcb_randr_get_output_info_reply, info_cookie);
    if (!info_reply) continue;  // an output that vanished meanwhile is skipped, not fatal
    const xcb_randr_get_output_info_reply_t* info = info_reply->get();

    OutputRecord record;
    record.output = outputs[i];
    const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info));
    record.name.assign(name, static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info)));
    record.connection = info->connection;
    record.crtc = info->crtc;
    record.width_mm = info->mm_width;
    record.height_mm = info->mm_height;
    if (info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) continue;

    auto crtc_cookie = xcb_randr_get_crtc_info(c, info->crtc, config_timestamp);
    if (auto sent = check_sent(c); !sent) return std::unexpected(sent.error());
    auto crtc_reply = wait_reply(c, xcb_randr_get_crtc_info_reply, crtc_cookie);
    if (!crtc_reply) continue;
    const xcb_randr_get_crtc_info_reply_t* crtc = crtc_reply->get();
    record.geometry = CrtcGeometry{crtc->x, crtc->y, crtc->width, crtc->height};
    records.push_back(std::move(record));
  }

  auto monitors = monitors_from_outputs(records, primary);
  if (monitors.empty()) {
    base::log::warn(log_target, "No monitors detected via RandR, using screen dimensions");
    monitors.push_back(fallback_monitor(conn.screen().width_in_pixels, conn.screen().height_in_pixels));
  }
  return monitors;
}

std::expected<Monitor, X11Error> primary_monitor(const Connection& conn) {
  auto monitors = detect_monitors(conn);
  if (!monitors) return std::unexpected(monitors.error());
  if (auto primary = first_primary(*monitors)) return *primary;
  // No output is marked primary: ask once more and take the leftmost the sort put first.
  auto again = detect_monitors(conn);
  if (!again || again->empty()) return std::unexpected(X11Error::no_screens());
  return again->front();
}

}  // namespace panekit_x11
