// Unicode lower-casing through glib, on repaired UTF-8.
#include "base/fold_case.hpp"

#include <glib.h>

#include <memory>

#include "base/c_owner.hpp"
#include "base/utf8.hpp"

namespace base {
namespace {

using GlibString = std::unique_ptr<gchar, CDeleter<g_free>>;

std::string lower_case_piece(std::string_view valid_utf8) {
  if (valid_utf8.empty()) return {};
  const GlibString mapped(g_utf8_strdown(valid_utf8.data(), static_cast<gssize>(valid_utf8.size())));
  return mapped ? std::string(mapped.get()) : std::string();
}

}  // namespace

std::string fold_case(std::string_view utf8) {
  // glib's mapping is defined on valid UTF-8 only: it would read a truncated sequence's missing
  // bytes from past the end and swallow the characters an ill-formed lead byte claims.
  std::string repaired;
  if (!utf8::is_valid(utf8)) {
    repaired = utf8::decode_lossy(utf8);
    utf8 = repaired;
  }
  // glib also stops at a NUL byte, and a JSON string may carry one, so each NUL-separated piece
  // is mapped on its own.
  std::string out;
  out.reserve(utf8.size());
  while (true) {
    const auto nul = utf8.find('\0');
    out += lower_case_piece(utf8.substr(0, nul));
    if (nul == std::string_view::npos) break;
    out += '\0';
    utf8.remove_prefix(nul + 1);
  }
  return out;
}

}  // namespace base
