// The targets an owned content is offered as, and the type and bytes each converts to.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrel_daemon/content/content.hpp"
#include "mirrel_daemon/selection/selection_atoms.hpp"

namespace mirrel::daemon {

/// One conversion's result: the property type to write and the bytes (format 8).
struct ConvertedData {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::shared_ptr<const std::string> bytes;
};

/// A content as a selection owner serves it. Conversions share the content's bytes (or one
/// Latin-1 copy made up front), so transfers in flight keep them alive without copying.
class ServedContent {
 public:
  /// `mime_atom` is the interned atom of an image's `mime_type`; unused for text.
  ServedContent(std::shared_ptr<const Content> content, xcb_atom_t mime_atom, const SelectionAtoms& atoms);

  /// The data targets in order of preference; TARGETS, TIMESTAMP and MULTIPLE are the caller's.
  const std::vector<xcb_atom_t>& data_targets() const { return targets_; }
  /// The conversion to `target`, or nothing when the content is not offered as it.
  std::optional<ConvertedData> convert(xcb_atom_t target) const;

 private:
  std::shared_ptr<const std::string> bytes_;
  std::shared_ptr<const std::string> latin1_;  // null when the text is not representable
  std::vector<xcb_atom_t> targets_;
  xcb_atom_t utf8_string_ = XCB_ATOM_NONE;
  xcb_atom_t text_ = XCB_ATOM_NONE;
  xcb_atom_t string_ = XCB_ATOM_NONE;
};

}  // namespace mirrel::daemon
