// The two X selections the daemon reads and owns.
#pragma once

#include <xcb/xcb.h>

#include "mirrel_daemon/selection_atoms.hpp"

namespace mirrel::daemon {

/// CLIPBOARD (explicit copy) or PRIMARY (the current text selection).
enum class Selection { Clipboard, Primary };

/// The atom that names `selection` on the connection `atoms` were interned on.
inline xcb_atom_t selection_atom(Selection selection, const SelectionAtoms& atoms) {
  return selection == Selection::Primary ? atoms.primary : atoms.clipboard;
}

}  // namespace mirrel::daemon
