// The password managers' mark on a secret copy.
#pragma once

#include <string_view>

namespace mirrel::daemon {

/// True when a password manager's `x-kde-passwordManagerHint` value marks the content secret:
/// "secret" ignoring ASCII case, once white space and NUL bytes around it are removed.
bool is_secret_hint(std::string_view hint);

}  // namespace mirrel::daemon
