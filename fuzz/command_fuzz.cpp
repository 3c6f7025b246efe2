// Fuzz target: a request text read as the daemon reads it; a command that was read must write
// as one line and read back as the same command, and writing it again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mirrel/ipc/protocol.hpp"

namespace proto = mirrel::ipc::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = proto::read_command(text);
  if (!command) return 0;

  const std::string written = proto::write_command(*command);
  // The request travels as one line: a line feed inside it would end it early.
  if (written.find('\n') != std::string::npos) std::abort();
  auto again = proto::read_command(written);
  if (!again || *again != *command) std::abort();
  if (proto::write_command(*again) != written) std::abort();
  return 0;
}
