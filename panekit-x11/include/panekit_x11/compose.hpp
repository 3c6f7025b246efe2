// Dead keys and compose sequences from the user's compose table.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <string>

#include "panekit_x11/xkb_owners.hpp"

namespace panekit_x11 {

/// Follows compose sequences through the compose table of a locale (or the user's own file, as
/// XCOMPOSEFILE or ~/.XCompose name it). A locale without a table simply composes nothing.
class Composer {
 public:
  /// What one key symbol did to the sequence.
  struct Fed {
    enum class Kind : std::uint8_t {
      Pass,       ///< no sequence involved: the symbol stands for itself
      Swallowed,  ///< the symbol began or continued a sequence, or ended one without a result
      Composed,   ///< the sequence is complete: `character` is its result
    };
    Kind kind = Kind::Pass;
    char32_t character = 0;
  };

  /// A composer for `locale` (e.g. "de_DE.UTF-8"). The system's table is read only when a dead
  /// key or the Compose key first needs it; a user's own file is read by `load_user_table`.
  Composer(XkbContextPtr context, std::string locale);

  /// The locale the compose table is chosen by: LC_ALL, LC_CTYPE or LANG, the first one set,
  /// else "C".
  static std::string locale_from_env();

  /// Reads the table now when the user has a compose file of their own, whose sequences may
  /// begin with any key.
  void load_user_table();

  /// Feeds one key symbol of a key press.
  Fed feed(xkb_keysym_t keysym);
  /// Drops an unfinished sequence.
  void reset();
  /// Whether a table has been read.
  bool has_table() const { return state_ != nullptr; }

 private:
  void load();

  XkbContextPtr context_;
  std::string locale_;
  bool tried_ = false;
  XkbComposeTablePtr table_;
  XkbComposeStatePtr state_;
};

}  // namespace panekit_x11
