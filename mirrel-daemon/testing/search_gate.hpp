// Searches held beside the loop: the FIFO a search reader waits on (one byte per search) before
// each search, as the tests set it up.
#pragma once

#include <filesystem>

#include "base/unique_fd.hpp"

namespace mirrel::daemon::testing {

/// The gate at `fifo` opened for writing once a search waits at it (10 s at most): from then on
/// that search is held until a byte is written. Fails the test and returns an empty descriptor
/// when no search came.
base::UniqueFd held_search(const std::filesystem::path& fifo);

}  // namespace mirrel::daemon::testing
