// Compose sequences through libxkbcommon's compose tables, read when first needed.
#include "panekit_x11/compose.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"

namespace panekit_x11 {
namespace {

// Dead keys (dead_grave ... dead_longsolidusoverlay) and the Compose key begin every sequence of
// the system's tables, so the table waits for the first of them.
bool begins_system_sequence(xkb_keysym_t keysym) {
  return (keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_longsolidusoverlay) || keysym == XKB_KEY_Multi_key;
}

bool user_table_exists() {
  if (const char* file = std::getenv("XCOMPOSEFILE"); file != nullptr && *file != '\0') return true;
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' && access((std::string(home) + "/.XCompose").c_str(), R_OK) == 0;
}

// The one character a finished sequence gives: its key symbol's, or else its text when that is a
// single code point. A result of several characters has no single key to stand for it.
std::optional<char32_t> composed_character(xkb_compose_state* state) {
  if (const xkb_keysym_t keysym = xkb_compose_state_get_one_sym(state); keysym != XKB_KEY_NoSymbol) {
    if (const char32_t c = xkb_keysym_to_utf32(keysym); c != 0) return c;
  }
  std::array<char, 64> text{};
  const int length = xkb_compose_state_get_utf8(state, text.data(), text.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return std::nullopt;
  const std::string_view bytes(text.data(), static_cast<std::size_t>(length));
  const auto decoded = base::utf8::decode(bytes);
  if (!decoded || decoded->length != bytes.size()) return std::nullopt;
  return decoded->code_point;
}

}  // namespace

Composer::Composer(XkbContextPtr context, std::string locale)
    : context_(std::move(context)), locale_(std::move(locale)) {}

std::string Composer::locale_from_env() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return "C";
}

void Composer::load_user_table() {
  if (!tried_ && user_table_exists()) load();
}

void Composer::load() {
  tried_ = true;
  table_.reset(xkb_compose_table_new_from_locale(context_.get(), locale_.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS));
  if (!table_) return;  // no table for the locale: nothing composes
  state_.reset(xkb_compose_state_new(table_.get(), XKB_COMPOSE_STATE_NO_FLAGS));
}

Composer::Fed Composer::feed(xkb_keysym_t keysym) {
  if (!tried_ && begins_system_sequence(keysym)) load();
  if (!state_) return {};
  if (xkb_compose_state_feed(state_.get(), keysym) == XKB_COMPOSE_FEED_IGNORED) return {};
  switch (xkb_compose_state_get_status(state_.get())) {
    case XKB_COMPOSE_NOTHING: return {};
    case XKB_COMPOSE_COMPOSING: return {Fed::Kind::Swallowed, 0};
    case XKB_COMPOSE_COMPOSED: {
      const auto c = composed_character(state_.get());
      xkb_compose_state_reset(state_.get());
      if (!c) return {Fed::Kind::Swallowed, 0};
      return {Fed::Kind::Composed, *c};
    }
    case XKB_COMPOSE_CANCELLED:
      // A key that fits no sequence ends it and is dropped with it, as X input methods do.
      xkb_compose_state_reset(state_.get());
      return {Fed::Kind::Swallowed, 0};
  }
  return {};
}

void Composer::reset() {
  if (state_) xkb_compose_state_reset(state_.get());
}

}  // namespace panekit_x11
