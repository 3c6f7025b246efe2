// Reading the server's keymap through libxkbcommon-x11 and following its changes.
#include "panekit_x11/server_keymap.hpp"

// libxcb's XKB header names a struct member `explicit`, a keyword in C++ (Qt's xcb plugin does the same).
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <fmt/format.h>
#include <xkbcommon/xkbcommon-x11.h>

#include "base/log.hpp"

namespace panekit_x11 {
namespace {

constexpr std::string_view kLogTarget = "panekit_x11::server_keymap";

// The keymap carries no include paths and no names from the environment: it comes whole from
// the server, so the context need not search for XKB data.
XkbContextPtr new_context() {
  XkbContextPtr context(xkb_context_new(
      static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
  quiet(context.get());
  return context;
}

XkbKeymapPtr read_keymap(xkb_context* context, xcb_connection_t* conn, std::int32_t device) {
  return XkbKeymapPtr(xkb_x11_keymap_new_from_device(context, conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// New-keyboard and map notifications for the parts a keymap is built from. The group of a key
// press comes with the press itself (bits 13-14 of its state for a client that enabled XKB), so
// state notifications, which would wake the loop on every modifier, are not asked for.
void select_notifications(xcb_connection_t* conn, std::int32_t device) {
  constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  constexpr std::uint16_t new_keyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  constexpr std::uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                      XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                      XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                      XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = new_keyboard;
  details.newKeyboardDetails = new_keyboard;
  // An error (a device gone meanwhile) arrives as an event, which the loop drops.
  xcb_xkb_select_events_aux(conn, static_cast<xcb_xkb_device_spec_t>(device), events, 0, 0, map_parts, map_parts,
                            &details);
}

}  // namespace

void prefetch_xkb(const Connection& conn) { xcb_prefetch_extension_data(conn.conn(), &xcb_xkb_id); }

std::expected<ServerKeymap, X11Error> ServerKeymap::open(const Connection& conn) {
  xcb_connection_t* c = conn.conn();
  std::uint8_t first_event = 0;
  if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &first_event, nullptr) == 0) {
    if (auto failed = send_failure(c)) return std::unexpected(*failed);
    return std::unexpected(X11Error::xkb_not_available());
  }
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device == -1) return std::unexpected(X11Error::keymap_unreadable());
  XkbContextPtr context = new_context();
  if (!context) return std::unexpected(X11Error::keymap_unreadable());
  XkbKeymapPtr keymap = read_keymap(context.get(), c, device);
  if (!keymap) return std::unexpected(X11Error::keymap_unreadable());
  select_notifications(c, device);
  if (auto failed = send_failure(c)) return std::unexpected(*failed);
  XkbContextPtr composer_context(xkb_context_ref(context.get()));
  Composer composer(std::move(composer_context), Composer::locale_from_env());
  composer.load_user_table();
  return ServerKeymap(conn, first_event, device,
                      KeymapKeys(std::move(context), std::move(keymap), std::move(composer)));
}

bool ServerKeymap::handle_event(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7F) != first_event_) return false;
  // Every XKB event has its own type in the second byte and the device in the ninth.
  const auto& notify = reinterpret_cast<const xcb_xkb_map_notify_event_t&>(event);
  switch (notify.xkbType) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
    case XCB_XKB_MAP_NOTIFY:
      // One layout switch sends several of these; the keymap is read once, when a key needs it.
      stale_ = true;
      break;
    default: break;
  }
  return true;
}

void ServerKeymap::reload() {
  stale_ = false;
  xcb_connection_t* c = conn_.conn();
  // A new keyboard may come with a new device id for the core keyboard.
  if (const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c); device != -1 && device != device_) {
    device_ = device;
    select_notifications(c, device_);
  }
  if (XkbKeymapPtr keymap = read_keymap(keys_.context(), c, device_)) keys_.replace_keymap(std::move(keymap));
  // Otherwise (the keyboard changed again meanwhile, or the connection broke) the old keymap stays.
}

std::optional<std::uint8_t> ServerKeymap::keycode_for(std::uint32_t keysym) {
  if (stale_) reload();
  return keys_.keycode_for(keysym);
}

Key ServerKeymap::press(std::uint8_t keycode, std::uint16_t state) {
  if (stale_) reload();
  return keys_.press(keycode, state);
}

LayoutKeys LayoutKeys::follow(const Connection& conn) {
  auto server = ServerKeymap::open(conn);
  if (server) return LayoutKeys(std::move(*server));
  base::log::warn(kLogTarget, "{}: keys are read with the US layout", server.error().message());
  return LayoutKeys(std::nullopt);
}

}  // namespace panekit_x11
