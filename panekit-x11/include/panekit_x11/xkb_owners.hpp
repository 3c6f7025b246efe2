// Owners for libxkbcommon's reference-counted objects.
#pragma once

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "base/c_owner.hpp"

namespace panekit_x11 {

using XkbContextPtr = std::unique_ptr<xkb_context, base::CDeleter<xkb_context_unref>>;
using XkbKeymapPtr = std::unique_ptr<xkb_keymap, base::CDeleter<xkb_keymap_unref>>;
using XkbStatePtr = std::unique_ptr<xkb_state, base::CDeleter<xkb_state_unref>>;
using XkbComposeTablePtr = std::unique_ptr<xkb_compose_table, base::CDeleter<xkb_compose_table_unref>>;
using XkbComposeStatePtr = std::unique_ptr<xkb_compose_state, base::CDeleter<xkb_compose_state_unref>>;

/// Keeps libxkbcommon from writing to standard error: what fails is reported through our own
/// errors (a missing compose table, for one, only means that nothing composes).
inline void quiet(xkb_context* context) {
  if (context != nullptr) xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
}

}  // namespace panekit_x11
