// The kinds of event the daemon publishes to subscribers, and their names on the wire.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirrel::ipc {

/// What happened to the history or the clipboard. A new kind needs a wire name in `event_name`
/// (the compiler asks for it) and a place in `kEventKinds` (the check below asks for that).
enum class EventKind {
  Added,     // an entry was recorded
  Selected,  // an entry was put back on the clipboard
  Deleted,   // an entry was removed, by request or by trimming
  Pinned,
  Unpinned,
  Cleared,  // the history was cleared
};

/// The kind's name on the wire: the `event` member of an event line and what `subscribe` lists.
constexpr std::string_view event_name(EventKind kind) {
  switch (kind) {
    case EventKind::Added: return "added";
    case EventKind::Selected: return "selected";
    case EventKind::Deleted: return "deleted";
    case EventKind::Pinned: return "pinned";
    case EventKind::Unpinned: return "unpinned";
    case EventKind::Cleared: return "cleared";
  }
  return {};
}

/// Every kind, in declaration order (which is also the order messages list them in).
inline constexpr std::array kEventKinds{EventKind::Added,  EventKind::Selected, EventKind::Deleted,
                                        EventKind::Pinned, EventKind::Unpinned, EventKind::Cleared};

namespace detail {
// Each enumerator in its place, and none after the last: an enumerator that `event_name` names
// but the list lacks makes this false.
constexpr bool lists_every_kind() {
  for (std::size_t i = 0; i < kEventKinds.size(); ++i) {
    if (kEventKinds[i] != static_cast<EventKind>(i)) return false;
  }
  return event_name(static_cast<EventKind>(kEventKinds.size())).empty();
}
}  // namespace detail
static_assert(detail::lists_every_kind(), "kEventKinds must list every EventKind in declaration order");

/// The kind named `name` exactly (case-sensitive); nothing for any other text.
std::optional<EventKind> event_kind(std::string_view name);

/// The names of all kinds joined by ", ", as messages list them: "added, selected, ...".
std::string event_names();

}  // namespace mirrel::ipc
