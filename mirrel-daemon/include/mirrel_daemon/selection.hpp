// The two X selections the daemon records and owns.
#pragma once

#include <string_view>

namespace mirrel::daemon {

/// CLIPBOARD is what explicit copy and paste use; PRIMARY follows the current mouse selection.
enum class Selection { Clipboard, Primary };

/// The selection's atom name, "CLIPBOARD" or "PRIMARY", for log records.
constexpr std::string_view selection_name(Selection selection) {
  switch (selection) {
    case Selection::Clipboard: return "CLIPBOARD";
    case Selection::Primary: return "PRIMARY";
  }
  return "CLIPBOARD";
}

}  // namespace mirrel::daemon
