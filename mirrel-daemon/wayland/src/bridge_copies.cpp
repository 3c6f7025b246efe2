// Dropping the bridge's second copy of each copy.
#include "mirrel_daemon/wayland/bridge_copies.hpp"

#include <functional>
#include <string_view>

namespace mirrel::daemon {
namespace {

std::size_t index_of(Selection selection) { return selection == Selection::Primary ? 1 : 0; }

std::size_t digest_of(const Content& content) {
  const std::size_t bytes = std::hash<std::string_view>{}(content.bytes);
  return bytes ^
         (std::hash<std::string_view>{}(content.mime_type) + 0x9e3779b97f4a7c15ULL + (bytes << 6) + (bytes >> 2));
}

}  // namespace

bool BridgeCopies::is_echo(CopySide side, Selection selection, const Content& content) {
  auto& newest = newest_[index_of(selection)];
  const Seen seen{side, content.bytes.size(), digest_of(content)};
  if (newest && newest->side != side && newest->size == seen.size && newest->digest == seen.digest) return true;
  newest = seen;
  return false;
}

void BridgeCopies::put_back(Selection selection, const Content& content) {
  newest_[index_of(selection)] = Seen{CopySide::Daemon, content.bytes.size(), digest_of(content)};
}

}  // namespace mirrel::daemon
