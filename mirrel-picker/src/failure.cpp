// Formatting of the failure report written to standard error.
#include "failure.hpp"

#include <fmt/format.h>

#include <string_view>

namespace mirrel_picker {
namespace {

// Writes `text` with every line after the first indented by `indent` spaces.
void append_indented(std::string& out, std::string_view text, std::size_t indent) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    out.append(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    out.append(indent, ' ');
    start = end + 1;
  }
}

}  // namespace

AnyError unsent_request(const panekit_x11::X11Error& error) {
  if (const panekit_x11::XcbError* xcb = error.source()) return AnyError(xcb->message(), {});
  return AnyError(error);
}

std::string failure_report(const AnyError& error) {
  std::string out = "Error: " + error.message();
  const auto& causes = error.causes();
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    ";
      append_indented(out, causes[0], 4);
    } else {
      for (std::size_t i = 0; i < causes.size(); ++i) {
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, causes[i], 7);
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace mirrel_picker
