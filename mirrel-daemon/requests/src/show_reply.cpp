// Reading one entry whole for `show`.
#include "mirrel_daemon/requests/show_reply.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::daemon {

namespace proto = ipc::protocol;

std::expected<std::string, std::string> show_reply(const Store& store, std::uint64_t id) {
  auto content = store.content(id);
  if (!content) return std::unexpected(content.error().message());
  if (!*content) return std::unexpected(fmt::format("no entry with id {}", id));
  Content& found = **content;
  const std::size_t size = found.bytes.size();
  // Base64 adds a third and a JSON escape may take six bytes for one: check the size before
  // building the reply, then the reply itself.
  if (size > kMaxShowReplyBytes / 2) {
    return std::unexpected(fmt::format("entry {} is too large to show ({} bytes)", id, size));
  }
  proto::ShownEntry shown{id, found.kind == ContentKind::Image, {}, {}};
  if (shown.image) {
    shown.mime_type = std::move(found.mime_type);
    shown.bytes = std::move(found.bytes);
  } else {
    shown.bytes = base::utf8::is_valid(found.bytes) ? std::move(found.bytes) : base::utf8::decode_lossy(found.bytes);
  }
  std::string reply = proto::write_response(proto::Response{true, proto::shown_entry_to_json(shown), std::nullopt});
  if (reply.size() > kMaxShowReplyBytes) {
    return std::unexpected(fmt::format("entry {} is too large to show ({} bytes)", id, size));
  }
  return reply;
}

}  // namespace mirrel::daemon
