// Choosing which of the targets a selection owner offers to ask for.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mirrel_daemon/selection/selection_atoms.hpp"

namespace mirrel::daemon {

/// How the bytes of a target become `Content`.
enum class TargetEncoding { Utf8Text, Latin1Text, Image };

/// One target to convert to, with how to read it.
struct TargetChoice {
  xcb_atom_t target = XCB_NONE;
  TargetEncoding encoding = TargetEncoding::Utf8Text;
  std::string mime_type;  // images only, e.g. "image/png"

  friend bool operator==(const TargetChoice&, const TargetChoice&) = default;
};

/// True when `offered` holds `target`.
bool offers(std::span<const xcb_atom_t> offered, xcb_atom_t target);

/// UTF8_STRING, else text/plain;charset=utf-8, else STRING (Latin-1); nothing without any.
std::optional<TargetChoice> choose_text_target(std::span<const xcb_atom_t> offered, const SelectionAtoms& atoms);

/// image/png when offered, else the first target whose name (`names`, parallel to `offered`,
/// possibly shorter) is an image MIME type; nothing without any.
std::optional<TargetChoice> choose_image_target(std::span<const xcb_atom_t> offered, std::span<const std::string> names,
                                                const SelectionAtoms& atoms);

/// The atoms of a TARGETS reply (32-bit values); None entries dropped.
std::vector<xcb_atom_t> parse_targets(std::span<const std::uint32_t> values);

}  // namespace mirrel::daemon
