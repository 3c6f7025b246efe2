// Target choice: text before images, and the richest text encoding first.
#include "mirrel_daemon/selection/targets.hpp"

#include <algorithm>
#include <string_view>

namespace mirrel::daemon {
namespace {

// A MIME type from another client becomes the stored entry's type: keep only a plain
// "image/<subtype>" of printable ASCII without spaces or parameters.
bool is_image_mime(std::string_view name) {
  constexpr std::string_view prefix = "image/";
  if (name.size() <= prefix.size() || name.size() > 127 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F && c != ';'; });
}

}  // namespace

bool offers(std::span<const xcb_atom_t> offered, xcb_atom_t target) {
  return target != XCB_NONE && std::find(offered.begin(), offered.end(), target) != offered.end();
}

std::optional<TargetChoice> choose_text_target(std::span<const xcb_atom_t> offered, const SelectionAtoms& atoms) {
  if (offers(offered, atoms.utf8_string)) return TargetChoice{atoms.utf8_string, TargetEncoding::Utf8Text, {}};
  if (offers(offered, atoms.text_plain_utf8)) {
    return TargetChoice{atoms.text_plain_utf8, TargetEncoding::Utf8Text, {}};
  }
  if (offers(offered, atoms.string)) return TargetChoice{atoms.string, TargetEncoding::Latin1Text, {}};
  return std::nullopt;
}

std::optional<TargetChoice> choose_image_target(std::span<const xcb_atom_t> offered, std::span<const std::string> names,
                                                const SelectionAtoms& atoms) {
  if (offers(offered, atoms.image_png)) return TargetChoice{atoms.image_png, TargetEncoding::Image, "image/png"};
  const std::size_t count = std::min(offered.size(), names.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (offered[i] != XCB_NONE && is_image_mime(names[i])) {
      return TargetChoice{offered[i], TargetEncoding::Image, names[i]};
    }
  }
  return std::nullopt;
}

std::vector<xcb_atom_t> parse_targets(std::span<const std::uint32_t> values) {
  std::vector<xcb_atom_t> targets;
  targets.reserve(values.size());
  for (const std::uint32_t value : values) {
    if (value != XCB_NONE) targets.push_back(value);
  }
  return targets;
}

}  // namespace mirrel::daemon
