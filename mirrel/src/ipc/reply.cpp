// The reply side of the wire: a response and the history entries in its `data`, written and read.
#include <utility>

#include "json_tree.hpp"
#include "json_write.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "record.hpp"

namespace mirrel::ipc::protocol {
namespace {

using json_tree::Failure;
using json_tree::Node;
using record::ExtraElements;

// A reply to `history` as first read: its `data` kept as the node, to be read as entries from
// the same tree.
struct HistoryRecord {
  bool success = false;
  const Node* data = nullptr;
  std::optional<std::string> error;
};
constexpr auto kHistoryRecordFields =
    std::tuple{Field{"success", &HistoryRecord::success}, Field{"data", &HistoryRecord::data},
               Field{"error", &HistoryRecord::error}};

// Entries are read from an already parsed value: their errors carry no position.
std::expected<std::vector<EntryInfo>, ReadError> entries_from(const Node& data) {
  if (data.type != Node::Type::Array) {
    return std::unexpected(ReadError{json_tree::invalid_type(json_tree::describe(data), "a sequence")});
  }
  std::vector<EntryInfo> entries;
  entries.reserve(data.items.size());
  for (const auto& element : data.items) {
    auto entry = record::read_record<EntryInfo>(element, EntryInfo::fields, "EntryInfo", ExtraElements::InvalidLength);
    if (!entry) return std::unexpected(ReadError{std::move(entry.error().description)});
    entries.push_back(std::move(*entry));
  }
  return entries;
}

nlohmann::json json_value(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
template <class T>
nlohmann::json json_value(const T& value) {
  return nlohmann::json(value);
}

}  // namespace

std::string write_response(const Response& response) {
  std::string out = "{";
  json_write::append_members(out, response, Response::fields, false);
  out += '}';
  return out;
}

std::expected<Response, ReadError> read_response(std::string_view text) {
  auto tree = json_tree::parse_tree(text);
  if (!tree) return std::unexpected(ReadError{json_tree::with_position(text, tree.error())});
  auto response = record::read_record<Response>(*tree, Response::fields, "Response", ExtraElements::TrailingCharacters);
  if (!response) return std::unexpected(ReadError{json_tree::with_position(text, response.error())});
  return std::move(*response);
}

nlohmann::json entry_to_json(const EntryInfo& entry) {
  nlohmann::json value = nlohmann::json::object();
  std::apply([&](const auto&... field) { ((value[std::string(field.name)] = json_value(entry.*field.member)), ...); },
             EntryInfo::fields);
  return value;
}

std::string write_entry(const EntryInfo& entry) {
  std::string out = "{";
  json_write::append_members(out, entry, EntryInfo::fields, false);
  out += '}';
  return out;
}

std::string write_history_response(const std::vector<EntryInfo>& entries) {
  std::string out = "{\"success\":true,\"data\":[";
  out.reserve(entries.size() * 256);  // an entry with its names and a full preview is about 200 bytes
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += write_entry(entries[i]);
  }
  out += "],\"error\":null}";
  return out;
}

std::expected<std::vector<EntryInfo>, ReadError> read_history(const nlohmann::json& data) {
  return entries_from(json_tree::from_json(data));
}

std::expected<HistoryReply, ReadError> read_history_reply(std::string_view text) {
  auto tree = json_tree::parse_tree(text);
  if (!tree) return std::unexpected(ReadError{json_tree::with_position(text, tree.error())});
  auto reply =
      record::read_record<HistoryRecord>(*tree, kHistoryRecordFields, "Response", ExtraElements::TrailingCharacters);
  if (!reply) return std::unexpected(ReadError{json_tree::with_position(text, reply.error())});
  HistoryReply out;
  out.success = reply->success;
  out.error = std::move(reply->error);
  if (reply->data != nullptr) out.entries = entries_from(*reply->data);
  return out;
}

}  // namespace mirrel::ipc::protocol
