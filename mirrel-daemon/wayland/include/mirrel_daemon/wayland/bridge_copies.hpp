// One copy, one entry, on a desktop where the compositor bridges the Wayland and X clipboards.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/selection/selection.hpp"

namespace mirrel::daemon {

/// Where a selection's content was seen: read from an X owner, read from a Wayland program, or put
/// there by the daemon itself on both sides.
enum class CopySide { X, Wayland, Daemon };

/// The compositor's bridge copies every selection from one side to the other, so the daemon sees
/// each copy twice: once from the program, once from the bridge. A content equal to the newest one
/// of its selection seen from another side is the bridge's echo and is not recorded again; the
/// same side repeating itself is a new copy and goes through. Keeps a digest, not the content.
class BridgeCopies {
 public:
  /// True when `content` is the other side's copy of the newest content of `selection`: drop it.
  /// Otherwise it becomes the newest, seen from `side`.
  bool is_echo(CopySide side, Selection selection, const Content& content);
  /// The daemon put `content` on `selection` on both sides: each side's echo of it is dropped.
  void put_back(Selection selection, const Content& content);

 private:
  struct Seen {
    CopySide side;
    std::size_t size;
    std::size_t digest;
  };
  std::array<std::optional<Seen>, 2> newest_;
};

}  // namespace mirrel::daemon
