// The product version, from the build.
#include "mirrel_daemon/version.hpp"

namespace mirrel::daemon {

std::string_view version() { return MIRREL_VERSION; }

}  // namespace mirrel::daemon
