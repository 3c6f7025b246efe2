// Formatting of the failure report written to standard error.
#include "mirrel/failure_report.hpp"

#include <fmt/format.h>

namespace mirrel {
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

std::string failure_report(std::string_view message, std::span<const std::string> causes) {
  std::string out = "Error: ";
  out += message;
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

}  // namespace mirrel
