// The failure report both programs print on standard error before exiting with status 1.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mirrel {

/// "Error: " and the message; then, when there are causes, a blank line, "Caused by:" and the
/// causes (one indented by four spaces, several numbered from 0 in five columns). Ends in "\n".
std::string failure_report(std::string_view message, std::span<const std::string> causes);

}  // namespace mirrel
