// The two X selections the daemon records and owns.
#pragma once

#include <xcb/xcb.h>

#include <string_view>

#include "mirrel_daemon/selection/selection_atoms.hpp"

namespace mirrel::daemon {

/// CLIPBOARD is what explicit copy and paste use; PRIMARY follows the current mouse selection.
enum class Selection { Clipboard, Primary };

/// The atom that names `selection` on the connection `atoms` were interned on.
inline xcb_atom_t selection_atom(Selection selection, const SelectionAtoms& atoms) {
  return selection == Selection::Primary ? atoms.primary : atoms.clipboard;
}

/// The selection's atom name, "CLIPBOARD" or "PRIMARY", for log records.
constexpr std::string_view selection_name(Selection selection) {
  switch (selection) {
    case Selection::Clipboard: return "CLIPBOARD";
    case Selection::Primary: return "PRIMARY";
  }
  return "CLIPBOARD";
}

}  // namespace mirrel::daemon
