// Lower-cased entry texts, kept between keystrokes.
#include "fold_cache.hpp"

#include "base/fold_case.hpp"

namespace mirrel_picker {

const std::string& FoldCache::fold(std::optional<std::string>& folded, const std::string& text) {
  if (!folded) folded = base::fold_case(text);
  return *folded;
}

}  // namespace mirrel_picker
