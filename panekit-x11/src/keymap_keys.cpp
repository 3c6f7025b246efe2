// Translating key presses through an XKB keymap.
#include "panekit_x11/keymap_keys.hpp"

#include <algorithm>
#include <optional>

namespace panekit_x11 {
namespace {

using K = Key::Kind;

std::optional<Key::Kind> named_key(xkb_keysym_t keysym) {
  switch (keysym) {
    case XKB_KEY_Escape: return K::Escape;
    case XKB_KEY_Return: return K::Enter;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return K::Tab;
    case XKB_KEY_BackSpace: return K::Backspace;
    case XKB_KEY_Delete: return K::Delete;
    case XKB_KEY_Insert: return K::Insert;
    case XKB_KEY_Home: return K::Home;
    case XKB_KEY_End: return K::End;
    case XKB_KEY_Prior: return K::PageUp;
    case XKB_KEY_Next: return K::PageDown;
    case XKB_KEY_Left: return K::Left;
    case XKB_KEY_Right: return K::Right;
    case XKB_KEY_Up: return K::Up;
    case XKB_KEY_Down: return K::Down;
    case XKB_KEY_space: return K::Space;
    default: break;
  }
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F12) {
    return static_cast<Key::Kind>(static_cast<int>(K::F1) + static_cast<int>(keysym - XKB_KEY_F1));
  }
  return std::nullopt;
}

// Keypad symbols (KP_Space ... KP_Equal) have no effect in the fixed table, with or without Num
// Lock, and keep having none.
bool keypad(xkb_keysym_t keysym) { return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal; }

// Control characters (from Linefeed, Clear, a composed result, ...) never enter a text field,
// nor what is no Unicode scalar value: any client may set a keymap whose Unicode key symbols name
// surrogates.
bool printable(char32_t c) {
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
}

XkbStatePtr new_state(xkb_keymap* keymap) { return XkbStatePtr(xkb_state_new(keymap)); }

}  // namespace

KeymapKeys::KeymapKeys(XkbContextPtr context, XkbKeymapPtr keymap, Composer composer)
    : context_(std::move(context)),
      keymap_(std::move(keymap)),
      state_(new_state(keymap_.get())),
      composer_(std::move(composer)) {}

std::expected<KeymapKeys, X11Error> KeymapKeys::from_names(const KeymapNames& names, const std::string& locale) {
  XkbContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!context) return std::unexpected(X11Error::keymap_unreadable());
  quiet(context.get());
  const xkb_rule_names rule_names{names.rules.c_str(), names.model.c_str(), names.layout.c_str(), names.variant.c_str(),
                                  names.options.c_str()};
  XkbKeymapPtr keymap(xkb_keymap_new_from_names(context.get(), &rule_names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return std::unexpected(X11Error::keymap_unreadable());
  XkbContextPtr composer_context(xkb_context_ref(context.get()));
  KeymapKeys keys(std::move(context), std::move(keymap), Composer(std::move(composer_context), locale));
  if (!keys.state_) return std::unexpected(X11Error::keymap_unreadable());
  return keys;
}

void KeymapKeys::replace_keymap(XkbKeymapPtr keymap) {
  XkbStatePtr state = new_state(keymap.get());
  if (!state) return;  // out of memory: the old keymap stays
  keymap_ = std::move(keymap);
  state_ = std::move(state);
  composer_.reset();
}

std::optional<std::uint8_t> KeymapKeys::keycode_for(std::uint32_t keysym) const {
  xkb_keymap* keymap = keymap_.get();
  // Core key events carry 8-bit keycodes only.
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
      if (layout >= xkb_keymap_num_layouts_for_key(keymap, code)) continue;
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
        for (int i = 0; i < count; ++i) {
          if (syms[i] == keysym) return static_cast<std::uint8_t>(code);
        }
      }
    }
  }
  return std::nullopt;
}

Key KeymapKeys::press(std::uint8_t keycode, std::uint16_t state) {
  // The event's own state, not one followed through notifications: a key still queued from
  // before a modifier changed keeps the modifiers it was pressed with. The group sits in bits
  // 13-14 for a client that enabled XKB.
  const xkb_layout_index_t group = (state >> 13) & 0x3;
  xkb_state_update_mask(state_.get(), state & 0xFF, 0, 0, 0, 0, group);

  // A named key keeps its meaning with any modifiers: Shift+Tab is ISO_Left_Tab and Ctrl+Alt+F1
  // is XF86Switch_VT_1 on their upper levels, so the key's first level decides.
  std::optional<Key::Kind> named;
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state_.get(), keycode);
  if (layout != XKB_LAYOUT_INVALID) {
    const xkb_keysym_t* first = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_.get(), keycode, layout, 0, &first) == 1) named = named_key(first[0]);
  }
  // Space alone goes on to the compose table, where a dead key and Space type the accent itself.
  if (named && *named != K::Space) {
    composer_.reset();
    return Key::named(*named);
  }

  const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state_.get(), keycode);
  if (keysym == XKB_KEY_NoSymbol || keypad(keysym)) return Key::unknown(keycode);
  const Composer::Fed fed = composer_.feed(keysym);
  char32_t c = 0;
  switch (fed.kind) {
    case Composer::Fed::Kind::Pass:
      if (named) return Key::named(*named);
      c = xkb_keysym_to_utf32(keysym);
      break;
    case Composer::Fed::Kind::Swallowed: return Key::unknown(keycode);
    case Composer::Fed::Kind::Composed: c = fed.character; break;
  }
  if (!printable(c)) return Key::unknown(keycode);
  if (c == U' ') return Key::named(K::Space);
  return Key::chr(c);
}

}  // namespace panekit_x11
