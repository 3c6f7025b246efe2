// The reply data to `show`: one entry's whole content.
#include <fmt/format.h>

#include "base/base64.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::ipc::protocol {
namespace {

std::unexpected<ReadError> bad(std::string what) { return std::unexpected(ReadError{std::move(what)}); }

const nlohmann::json* member(const nlohmann::json& data, const char* name) {
  const auto found = data.find(name);
  return found == data.end() ? nullptr : &*found;
}

}  // namespace

nlohmann::json shown_entry_to_json(const ShownEntry& entry) {
  if (!entry.image) return {{"id", entry.id}, {"content_type", "text"}, {"text", entry.bytes}};
  return {{"id", entry.id},
          {"content_type", "image"},
          {"mime_type", entry.mime_type},
          {"data", base::base64_encode(entry.bytes)}};
}

std::expected<ShownEntry, ReadError> read_shown_entry(const nlohmann::json& data) {
  if (!data.is_object()) return bad("the reply to show holds no entry");
  ShownEntry entry;
  const auto* id = member(data, "id");
  if (id == nullptr || !id->is_number_unsigned()) return bad("the entry shown has no id");
  entry.id = id->get<std::uint64_t>();
  const auto* type = member(data, "content_type");
  if (type == nullptr || !type->is_string()) return bad("the entry shown has no content_type");
  if (*type == "text") {
    const auto* text = member(data, "text");
    if (text == nullptr || !text->is_string()) return bad("the text entry shown has no text");
    entry.bytes = text->get<std::string>();
    return entry;
  }
  if (*type != "image") return bad(fmt::format("unknown content_type {}", type->dump()));
  entry.image = true;
  const auto* mime = member(data, "mime_type");
  const auto* encoded = member(data, "data");
  if (mime == nullptr || !mime->is_string() || encoded == nullptr || !encoded->is_string()) {
    return bad("the image entry shown has no mime_type or data");
  }
  entry.mime_type = mime->get<std::string>();
  auto bytes = base::base64_decode(encoded->get_ref<const std::string&>());
  if (!bytes) return bad(fmt::format("the image entry's data is not base64: {}", bytes.error()));
  entry.bytes = std::move(*bytes);
  return entry;
}

}  // namespace mirrel::ipc::protocol
