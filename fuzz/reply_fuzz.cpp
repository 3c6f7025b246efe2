// Fuzz target: a daemon reply text read as a Response, then its data read as history entries;
// entries that were read must come back unchanged through the history reply writer, and the
// history reply reader must accept the text exactly when the Response reader does; and the quick
// scan of well-formed text must build the very tree nlohmann's parser builds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ipc/json_tree.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace proto = mirrel::ipc::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace json_tree = proto::json_tree;
  if (auto quick = json_tree::parse_well_formed(text)) {
    auto full = json_tree::parse_with_errors(text);
    if (!full || *full != *quick) std::abort();
  }
  auto response = proto::read_response(text);
  if (proto::read_history_reply(text).has_value() != response.has_value()) std::abort();
  if (!response || !response->data) return 0;
  auto entries = proto::read_history(*response->data);
  if (!entries) return 0;

  // What the reader accepted, the writer must express so that it reads back as the same list.
  auto again = proto::read_response(proto::write_history_response(*entries));
  if (!again || !again->success || !again->data) std::abort();
  auto entries_again = proto::read_history(*again->data);
  if (!entries_again || *entries_again != *entries) std::abort();
  return 0;
}
