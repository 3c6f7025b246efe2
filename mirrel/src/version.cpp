// The product version, from the build.
#include "mirrel/version.hpp"

namespace mirrel {

std::string_view version() { return MIRREL_VERSION; }

}  // namespace mirrel
