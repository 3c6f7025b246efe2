// Selection atoms for the tests of code that only compares atoms, so that no server is asked.
#pragma once

#include "mirrel_daemon/selection/selection_atoms.hpp"

namespace mirrel::daemon::testing {

/// Every atom with a distinct made-up number from 40 to 61 (clear of the numbers the tests use
/// for other targets, 100 and up).
inline SelectionAtoms fake_atoms() {
  SelectionAtoms atoms;
  xcb_atom_t next = 40;
  for (xcb_atom_t* atom : {&atoms.clipboard,
                           &atoms.primary,
                           &atoms.clipboard_manager,
                           &atoms.targets,
                           &atoms.timestamp,
                           &atoms.multiple,
                           &atoms.save_targets,
                           &atoms.incr,
                           &atoms.atom,
                           &atoms.atom_pair,
                           &atoms.integer,
                           &atoms.utf8_string,
                           &atoms.text_plain_utf8,
                           &atoms.text_plain,
                           &atoms.text,
                           &atoms.string,
                           &atoms.image_png,
                           &atoms.password_hint,
                           &atoms.wm_class,
                           &atoms.wm_state,
                           &atoms.transfer,
                           &atoms.clock}) {
    *atom = next++;
  }
  return atoms;
}

}  // namespace mirrel::daemon::testing
