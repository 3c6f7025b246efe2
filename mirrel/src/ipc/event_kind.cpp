// Reading event kinds by their wire names.
#include "mirrel/ipc/event_kind.hpp"

namespace mirrel::ipc {

std::optional<EventKind> event_kind(std::string_view name) {
  for (EventKind kind : kEventKinds) {
    if (event_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string event_names() {
  std::string out;
  for (EventKind kind : kEventKinds) {
    if (!out.empty()) out += ", ";
    out += event_name(kind);
  }
  return out;
}

}  // namespace mirrel::ipc
