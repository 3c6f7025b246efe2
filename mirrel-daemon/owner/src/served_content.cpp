// Target lists and conversions of an owned content.
#include "mirrel_daemon/owner/served_content.hpp"

#include <algorithm>

#include "mirrel_daemon/content/preview.hpp"

namespace mirrel::daemon {

ServedContent::ServedContent(std::shared_ptr<const Content> content, xcb_atom_t mime_atom, const SelectionAtoms& atoms)
    : bytes_(content, &content->bytes), utf8_string_(atoms.utf8_string), text_(atoms.text), string_(atoms.string) {
  if (content->kind == ContentKind::Image) {
    targets_ = {mime_atom};
    return;
  }
  targets_ = {atoms.utf8_string, atoms.text_plain_utf8, atoms.text_plain, atoms.text};
  const std::string& text = content->bytes;
  // ASCII text is its own Latin-1 form: share it rather than copy it.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    latin1_ = bytes_;
  } else if (auto latin1 = utf8_to_latin1(text)) {
    latin1_ = std::make_shared<const std::string>(std::move(*latin1));
  }
  if (latin1_) targets_.push_back(atoms.string);
}

std::optional<ConvertedData> ServedContent::convert(xcb_atom_t target) const {
  if (target == XCB_ATOM_NONE || std::find(targets_.begin(), targets_.end(), target) == targets_.end()) {
    return std::nullopt;
  }
  if (target == string_) return ConvertedData{string_, latin1_};
  // TEXT lets the owner pick the encoding; ICCCM has the reply's type name the one it chose.
  return ConvertedData{target == text_ ? utf8_string_ : target, bytes_};
}

}  // namespace mirrel::daemon
