// Unicode lower-casing of entry texts, kept between keystrokes.
#include "fold_cache.hpp"

#include <glib.h>

#include <memory>

#include "panekit_x11/reply.hpp"

namespace mirrel_picker {

namespace {
using GString = std::unique_ptr<gchar, panekit_x11::CDeleter<g_free>>;
}  // namespace

// glib stops at a NUL byte, and a JSON string may carry one (\u0000), so each NUL-separated
// piece is mapped on its own.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const auto nul = text.find('\0');
    const auto piece = text.substr(0, nul);
    if (!piece.empty()) {
      GString mapped(g_utf8_strdown(piece.data(), static_cast<gssize>(piece.size())));
      if (mapped) out += mapped.get();
    }
    if (nul == std::string_view::npos) break;
    out += '\0';
    text.remove_prefix(nul + 1);
  }
  return out;
}

const std::string& FoldCache::fold(std::optional<std::string>& folded, const std::string& text) {
  if (!folded) folded = lower_case(text);
  return *folded;
}

}  // namespace mirrel_picker
