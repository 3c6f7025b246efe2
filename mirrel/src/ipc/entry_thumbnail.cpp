// The reply data to `thumbnail`: one entry's small picture.
#include <fmt/format.h>

#include "base/base64.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::ipc::protocol {
namespace {

constexpr std::string_view kPng = "image/png";

std::unexpected<ReadError> bad(std::string what) { return std::unexpected(ReadError{std::move(what)}); }

const nlohmann::json* member(const nlohmann::json& data, const char* name) {
  const auto found = data.find(name);
  return found == data.end() ? nullptr : &*found;
}

}  // namespace

nlohmann::json thumbnail_to_json(const std::optional<EntryThumbnail>& thumbnail) {
  if (!thumbnail) return nullptr;
  return {{"id", thumbnail->id}, {"mime_type", kPng}, {"data", base::base64_encode(thumbnail->png)}};
}

std::expected<std::optional<EntryThumbnail>, ReadError> read_thumbnail(const std::optional<nlohmann::json>& data) {
  if (!data || data->is_null()) return std::nullopt;
  if (!data->is_object()) return bad("the reply to thumbnail holds no picture");
  const auto* id = member(*data, "id");
  if (id == nullptr || !id->is_number_unsigned()) return bad("the picture has no id");
  const auto* mime = member(*data, "mime_type");
  if (mime == nullptr || !mime->is_string() || *mime != kPng) return bad("the picture is not image/png");
  const auto* encoded = member(*data, "data");
  if (encoded == nullptr || !encoded->is_string()) return bad("the picture has no data");
  // Checked before decoding, so a long text is refused without a second copy of it.
  const auto& text = encoded->get_ref<const std::string&>();
  if (text.size() / 4 * 3 > kMaxThumbnailBytes + 2) {
    return bad(fmt::format("the picture is longer than {} bytes", kMaxThumbnailBytes));
  }
  auto bytes = base::base64_decode(text);
  if (!bytes) return bad(fmt::format("the picture's data is not base64: {}", bytes.error()));
  if (bytes->size() > kMaxThumbnailBytes) {
    return bad(fmt::format("the picture is longer than {} bytes", kMaxThumbnailBytes));
  }
  return EntryThumbnail{id->get<std::uint64_t>(), std::move(*bytes)};
}

}  // namespace mirrel::ipc::protocol
