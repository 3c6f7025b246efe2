// Fuzz target: configuration file text parsed against the schema, to a Config or its error,
// whose display texts must be buildable too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirrel/config/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = mirrel::config::Config::parse(text);
  if (!config) {
    (void)config.error().message();
    (void)config.error().causes();
    (void)config.error().debug();
    return 0;
  }
  (void)config->socket_path();
  return 0;
}
