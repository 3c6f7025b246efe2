// Focus return and XTEST typing for paste on select.
#include "paste.hpp"

#include <poll.h>

#include <fmt/format.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <limits>

#include "base/c_owner.hpp"
#include "base/debug_quote.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel_picker {
namespace {

using Clock = std::chrono::steady_clock;
using panekit_x11::Reply;

// Toolkits put WM_CLASS on the top-level window, but the focus may sit on a child; 64 levels is
// far deeper than any real tree and bounds a hostile one.
constexpr int kMaxSteps = 64;
// WM_CLASS is two short names; 1 KiB bounds what is read.
constexpr std::uint32_t kMaxClassLongs = 256;

// Rows of the modifier mapping, in the protocol's order.
enum ModifierRow { kShift = 0, kLock = 1, kControl = 2, kMod1 = 3, kMod2 = 4, kMod3 = 5, kMod4 = 6, kMod5 = 7 };

// The reply to request `sequence`, waiting no later than `deadline`: a server that stopped
// answering must not keep the picker alive. Nothing for an X error, a broken connection or the
// deadline (the late reply is then discarded).
template <class T>
Reply<T> wait_until(xcb_connection_t* conn, unsigned int sequence, Clock::time_point deadline) {
  xcb_flush(conn);
  while (true) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(conn, sequence, &reply, &error) != 0) {
      std::free(error);
      return Reply<T>(static_cast<T*>(reply));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (xcb_connection_has_error(conn) != 0 || left <= 0) {
      xcb_discard_reply(conn, sequence);
      return nullptr;
    }
    pollfd p{xcb_get_file_descriptor(conn), POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max())));
  }
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

struct Names {
  std::string instance;
  std::string class_name;
};

// WM_CLASS, "instance\0class\0"; a missing class is tolerated.
std::optional<Names> class_of(const xcb_get_property_reply_t* property) {
  if (property == nullptr || property->type != XCB_ATOM_STRING || property->format != 8) return std::nullopt;
  std::string_view value(static_cast<const char*>(xcb_get_property_value(property)),
                         static_cast<std::size_t>(xcb_get_property_value_length(property)));
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  const auto split = value.find('\0');
  if (split == std::string_view::npos) return Names{std::string(value), {}};
  std::string_view class_name = value.substr(split + 1);
  return Names{std::string(value.substr(0, split)), std::string(class_name.substr(0, class_name.find('\0')))};
}

std::optional<xcb_window_t> window_of(const xcb_get_property_reply_t* property) {
  if (property == nullptr || property->type != XCB_ATOM_WINDOW || property->format != 32 ||
      xcb_get_property_value_length(property) < 4) {
    return std::nullopt;
  }
  const auto window = *static_cast<const xcb_window_t*>(xcb_get_property_value(property));
  if (window == XCB_NONE) return std::nullopt;
  return window;
}

// The class of `window` or its nearest ancestor below the root; failing that, of the window the
// first WM_CLIENT_LEADER met names.
std::optional<Names> find_class(xcb_connection_t* conn, xcb_atom_t leader_atom, xcb_window_t window,
                                Clock::time_point deadline) {
  std::optional<xcb_window_t> leader;
  for (int step = 0; step < kMaxSteps && window != XCB_NONE; ++step) {
    // All three go out before any answer is read: one round trip per level.
    const auto class_cookie = xcb_get_property(conn, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxClassLongs);
    const auto leader_cookie = leader_atom != XCB_NONE
                                   ? xcb_get_property(conn, 0, window, leader_atom, XCB_ATOM_WINDOW, 0, 1)
                                   : xcb_get_property_cookie_t{0};
    const auto tree_cookie = xcb_query_tree(conn, window);
    auto property = wait_until<xcb_get_property_reply_t>(conn, class_cookie.sequence, deadline);
    auto leader_property = leader_cookie.sequence != 0
                               ? wait_until<xcb_get_property_reply_t>(conn, leader_cookie.sequence, deadline)
                               : nullptr;
    auto tree = wait_until<xcb_query_tree_reply_t>(conn, tree_cookie.sequence, deadline);
    if (auto names = class_of(property.get())) return names;
    if (!leader) leader = window_of(leader_property.get());
    if (!tree || tree->parent == tree->root) break;
    window = tree->parent;
  }
  if (!leader) return std::nullopt;
  const auto cookie = xcb_get_property(conn, 0, *leader, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxClassLongs);
  return class_of(wait_until<xcb_get_property_reply_t>(conn, cookie.sequence, deadline).get());
}

// The keycode of `keysym`: through the layout the keys follow, else the core keyboard mapping.
std::optional<std::uint8_t> keycode_of(xcb_connection_t* conn, panekit_x11::LayoutKeys& keys, xkb_keysym_t keysym,
                                       Clock::time_point deadline) {
  if (auto code = keys.keycode_for(keysym)) return code;
  if (keys.follows_server()) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const std::uint8_t first = setup->min_keycode;
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
  const auto cookie = xcb_get_keyboard_mapping(conn, first, count);
  auto mapping = wait_until<xcb_get_keyboard_mapping_reply_t>(conn, cookie.sequence, deadline);
  if (!mapping || mapping->keysyms_per_keycode == 0) return std::nullopt;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const auto total = static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
  for (std::size_t i = 0; i < total; ++i) {
    if (syms[i] == keysym) return static_cast<std::uint8_t>(first + i / mapping->keysyms_per_keycode);
  }
  return std::nullopt;
}

void fake_key(xcb_connection_t* conn, std::uint8_t type, std::uint8_t keycode) {
  xcb_test_fake_input(conn, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

std::string chord_text(const mirrel::config::KeyChord& chord) {
  return fmt::format("{}{}{}{}{}", chord.ctrl ? "ctrl+" : "", chord.shift ? "shift+" : "", chord.alt ? "alt+" : "",
                     chord.super ? "super+" : "", chord.key);
}

}  // namespace

FocusBefore FocusBefore::ask(const panekit_x11::Connection& conn) {
  return FocusBefore(xcb_get_input_focus(conn.conn()));
}

std::optional<xcb_window_t> FocusBefore::read(const panekit_x11::Connection& conn) {
  // Asked before the popup was mapped, so the answer came long ago; a second is plenty.
  auto reply =
      wait_until<xcb_get_input_focus_reply_t>(conn.conn(), cookie_.sequence, Clock::now() + std::chrono::seconds(1));
  if (!reply) return std::nullopt;
  const xcb_window_t focus = reply->focus;
  if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == conn.screen().root) return std::nullopt;
  return focus;
}

bool is_terminal_class(std::string_view instance, std::string_view class_name,
                       const std::vector<std::string>& classes) {
  return std::ranges::any_of(classes, [&](const std::string& name) {
    return (!instance.empty() && equal_ignoring_case(name, instance)) ||
           (!class_name.empty() && equal_ignoring_case(name, class_name));
  });
}

std::expected<std::string, std::string> paste_into(const panekit_x11::Connection& conn, panekit_x11::LayoutKeys& keys,
                                                   xcb_window_t target, const PasteSettings& settings,
                                                   Clock::time_point deadline) {
  xcb_connection_t* c = conn.conn();
  // Every request goes out before the first answer is awaited.
  xcb_prefetch_extension_data(c, &xcb_test_id);
  const auto attributes_cookie = xcb_get_window_attributes(c, target);
  constexpr std::string_view kLeader = "WM_CLIENT_LEADER";
  const auto leader_cookie = xcb_intern_atom(c, 1, kLeader.size(), kLeader.data());
  const auto modifiers_cookie = xcb_get_modifier_mapping(c);

  auto attributes = wait_until<xcb_get_window_attributes_reply_t>(c, attributes_cookie.sequence, deadline);
  auto leader = wait_until<xcb_intern_atom_reply_t>(c, leader_cookie.sequence, deadline);
  auto modifiers = wait_until<xcb_get_modifier_mapping_reply_t>(c, modifiers_cookie.sequence, deadline);
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (!attributes) return std::unexpected("the window that had the focus is gone");
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    return std::unexpected("the window that had the focus is no longer shown");
  }
  if (xtest == nullptr || xtest->present == 0) return std::unexpected("the X server has no XTEST extension");
  if (!modifiers) return std::unexpected("the X server did not give its modifier keys");

  const auto names = find_class(c, leader ? leader->atom : XCB_NONE, target, deadline);
  const bool terminal = names && is_terminal_class(names->instance, names->class_name, settings.terminal_classes);
  const mirrel::config::KeyChord& chord = terminal ? settings.terminal_key : settings.key;
  xkb_keysym_t keysym = xkb_keysym_from_name(chord.key.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) keysym = xkb_keysym_from_name(chord.key.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  if (keysym == XKB_KEY_NoSymbol) return std::unexpected(fmt::format("no key is named `{}`", chord.key));
  const auto keycode = keycode_of(c, keys, keysym, deadline);
  if (!keycode) return std::unexpected(fmt::format("no key of the keyboard types `{}`", chord.key));

  // The modifier rows: `per_row` keycodes for each of the eight modifiers, 0 for an unused slot.
  const std::uint8_t per_row = modifiers->keycodes_per_modifier;
  const xcb_keycode_t* rows = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const auto first_in_row = [&](ModifierRow row) -> std::optional<std::uint8_t> {
    for (std::uint8_t i = 0; i < per_row; ++i) {
      if (const auto code = rows[row * per_row + i]; code != 0) return code;
    }
    return std::nullopt;
  };
  std::vector<std::uint8_t> chord_modifiers;
  for (const auto& [wanted, row] : {std::pair{chord.ctrl, kControl}, std::pair{chord.shift, kShift},
                                    std::pair{chord.alt, kMod1}, std::pair{chord.super, kMod4}}) {
    if (!wanted) continue;
    const auto code = first_in_row(row);
    if (!code)
      return std::unexpected(fmt::format("the keyboard has no key for the modifier of `{}`", chord_text(chord)));
    chord_modifiers.push_back(*code);
  }

  // The focus goes back first: once the popup was unmapped it reverted to the root.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, target, XCB_CURRENT_TIME);
  // Keys still held now (Super or Alt of the binding that opened the popup) would add their
  // modifiers to the chord and make it another shortcut: each held modifier key is released.
  // They are not pressed again afterwards: the user may let go of them meanwhile, and a key
  // pressed again by us would then stay down.
  const auto keymap_cookie = xcb_query_keymap(c);
  auto held = wait_until<xcb_query_keymap_reply_t>(c, keymap_cookie.sequence, deadline);
  if (!held) return std::unexpected("the X server did not give the keyboard's state");
  const auto is_down = [&](std::uint8_t code) { return (held->keys[code / 8] >> (code % 8) & 1) != 0; };
  for (int slot = 0; slot < 8 * per_row; ++slot) {
    // Lock and Num Lock are latched states, not held keys: releasing them changes nothing.
    const std::uint8_t code = rows[slot];
    if (code != 0 && is_down(code) && slot / per_row != kLock && slot / per_row != kMod2) {
      fake_key(c, XCB_KEY_RELEASE, code);
    }
  }
  for (const std::uint8_t code : chord_modifiers) fake_key(c, XCB_KEY_PRESS, code);
  fake_key(c, XCB_KEY_PRESS, *keycode);
  fake_key(c, XCB_KEY_RELEASE, *keycode);
  for (auto it = chord_modifiers.rbegin(); it != chord_modifiers.rend(); ++it) fake_key(c, XCB_KEY_RELEASE, *it);
  // The keys must be handled before the connection closes with the picker's exit.
  const auto done_cookie = xcb_get_input_focus(c);
  if (!wait_until<xcb_get_input_focus_reply_t>(c, done_cookie.sequence, deadline)) {
    return std::unexpected("the X server did not confirm the typed keys");
  }
  return fmt::format(
      "{} typed into window {:#x}{}", chord_text(chord), target,
      names ? fmt::format(" of class {}", base::debug_quoted(names->class_name)) : std::string(" without a class"));
}

}  // namespace mirrel_picker
