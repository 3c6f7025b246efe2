// The product version the daemon reports in `status` and `--version`.
#pragma once

#include <string_view>

namespace mirrel {

/// The version of this build, e.g. "0.1.0".
std::string_view version();

}  // namespace mirrel
