// The two X selections the daemon records and owns.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <string_view>

#include "mirrel_daemon/selection/selection_atoms.hpp"

namespace mirrel::daemon {

/// CLIPBOARD is what explicit copy and paste use; PRIMARY follows the current mouse selection.
enum class Selection { Clipboard, Primary };

/// The atom that names `selection` on the connection `atoms` were interned on.
inline xcb_atom_t selection_atom(Selection selection, const SelectionAtoms& atoms) {
  return selection == Selection::Primary ? atoms.primary : atoms.clipboard;
}

/// Where `selection` is kept in a pair of per-selection values: CLIPBOARD first, PRIMARY second.
constexpr std::size_t selection_index(Selection selection) { return selection == Selection::Primary ? 1 : 0; }
/// The selection kept at `index` of such a pair.
constexpr Selection selection_at(std::size_t index) { return index == 0 ? Selection::Clipboard : Selection::Primary; }

/// The selection's atom name, "CLIPBOARD" or "PRIMARY", for log records and errors.
constexpr std::string_view selection_name(Selection selection) {
  switch (selection) {
    case Selection::Clipboard: return "CLIPBOARD";
    case Selection::Primary: return "PRIMARY";
  }
  return "CLIPBOARD";
}

}  // namespace mirrel::daemon
