// Writing and reading the daemon's request and reply records in their one-line JSON form.
#include "mirrel/ipc/protocol.hpp"

#include "base/debug_quote.hpp"
#include "json_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

namespace mirrel::ipc::protocol {

namespace {

using json_tree::describe;
using json_tree::duplicate_field;
using json_tree::Failure;
using json_tree::float_text;
using json_tree::invalid_type;
using json_tree::missing_field;
using json_tree::Node;
using json_tree::parse_tree;
using json_tree::to_json;
using json_tree::with_position;


constexpr std::array<std::string_view, 16> kCommandNames = {
    "copy", "copy_image", "paste", "history", "select", "delete", "clear", "clear_history",
    "pin", "unpin", "list_pinned", "search", "status", "reload", "quit", "subscribe",
};
static_assert(std::variant_size_v<Command> == kCommandNames.size());

// ---------------------------------------------------------------------------------------------
// Writing

void append_u64(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_string_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, list[i]);
  }
  out += ']';
}

// Appends `,"name":` before a field value.
void member(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

struct FieldWriter {
  std::string& out;
  void operator()(const Copy& c) const { member(out, "text"), append_json_string(out, c.text); }
  void operator()(const CopyImage& c) const {
    member(out, "data"), append_json_string(out, c.data);
    member(out, "mime_type"), append_json_string(out, c.mime_type);
  }
  void operator()(const Paste&) const {}
  void operator()(const History& c) const { member(out, "limit"), append_u64(out, c.limit); }
  void operator()(const Select& c) const { member(out, "id"), append_u64(out, c.id); }
  void operator()(const Delete& c) const { member(out, "id"), append_u64(out, c.id); }
  void operator()(const Clear&) const {}
  void operator()(const ClearHistory& c) const { member(out, "keep_pinned"), append_bool(out, c.keep_pinned); }
  void operator()(const Pin& c) const { member(out, "id"), append_u64(out, c.id); }
  void operator()(const Unpin& c) const { member(out, "id"), append_u64(out, c.id); }
  void operator()(const ListPinned&) const {}
  void operator()(const Search& c) const {
    member(out, "query"), append_json_string(out, c.query);
    member(out, "limit"), append_u64(out, c.limit);
  }
  void operator()(const Status&) const {}
  void operator()(const Reload&) const {}
  void operator()(const Quit&) const {}
  void operator()(const Subscribe& c) const { member(out, "events"), append_string_list(out, c.events); }
};

std::string dump(const nlohmann::json& value) {
  // Values that came through the reader are valid UTF-8; anything else is replaced rather than
  // thrown about.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------------------------
// Field readers over the tree

std::expected<bool, Failure> node_bool(const Node& n) {
  if (n.type == Node::Type::Bool) return n.boolean;
  return std::unexpected(Failure{invalid_type(describe(n), "a boolean"), n.error_offset()});
}

std::expected<std::uint64_t, Failure> node_u64(const Node& n) {
  if (n.type == Node::Type::Unsigned) return n.unsigned_value;
  if (n.type == Node::Type::Signed) {
    return std::unexpected(Failure{fmt::format("invalid value: {}, expected u64", describe(n)), n.error_offset()});
  }
  return std::unexpected(Failure{invalid_type(describe(n), "u64"), n.error_offset()});
}

std::expected<std::string, Failure> node_string(const Node& n) {
  if (n.type == Node::Type::String) return n.text;
  return std::unexpected(Failure{invalid_type(describe(n), "a string"), n.error_offset()});
}

std::expected<std::optional<std::string>, Failure> node_opt_string(const Node& n) {
  if (n.type == Node::Type::Null) return std::optional<std::string>{};
  auto s = node_string(n);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::vector<std::string>, Failure> node_string_list(const Node& n) {
  if (n.type != Node::Type::Array) {
    return std::unexpected(Failure{invalid_type(describe(n), "a sequence"), n.error_offset()});
  }
  std::vector<std::string> out;
  for (const auto& item : n.items) {
    auto s = node_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Reads the members of an object record in order: `on_field(index, value)` for each member that
// names a field (a repeat is a duplicate-field error at its key); other members are skipped.
template <class OnField>
std::optional<Failure> read_members(const Node& object, std::span<const std::string_view> names,
                                    std::vector<bool>& seen, OnField&& on_field) {
  seen.assign(names.size(), false);
  for (std::size_t m = 0; m < object.members.size(); ++m) {
    const auto& [key, value] = object.members[m];
    const auto it = std::find(names.begin(), names.end(), key);
    if (it == names.end()) continue;
    const auto index = static_cast<std::size_t>(it - names.begin());
    if (seen[index]) return Failure{duplicate_field(key), object.key_ends[m]};
    seen[index] = true;
    if (auto failure = on_field(index, value)) return failure;
  }
  return std::nullopt;
}

std::expected<Response, Failure> response_from(const Node& root) {
  static constexpr std::array<std::string_view, 3> names = {"success", "data", "error"};
  Response response;
  const auto on_field = [&](std::size_t index, const Node& value) -> std::optional<Failure> {
    switch (index) {
      case 0: {
        auto b = node_bool(value);
        if (!b) return b.error();
        response.success = *b;
        return std::nullopt;
      }
      case 1:
        if (value.type == Node::Type::Null) {
          response.data.reset();
        } else {
          response.data = to_json(value);
        }
        return std::nullopt;
      default: {
        auto s = node_opt_string(value);
        if (!s) return s.error();
        response.error = std::move(*s);
        return std::nullopt;
      }
    }
  };

  if (root.type == Node::Type::Object) {
    std::vector<bool> seen;
    if (auto failure = read_members(root, names, seen, on_field)) return std::unexpected(*failure);
    if (!seen[0]) return std::unexpected(Failure{missing_field("success"), root.end});
    return response;
  }
  if (root.type == Node::Type::Array) {
    const std::size_t count = std::min(root.items.size(), names.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (auto failure = on_field(i, root.items[i])) return std::unexpected(*failure);
    }
    if (root.items.size() < names.size()) {
      return std::unexpected(Failure{
          fmt::format("invalid length {}, expected struct Response with 3 elements", root.items.size()), root.end});
    }
    if (root.items.size() > names.size()) {
      return std::unexpected(Failure{"trailing characters", root.items[names.size()].start + 1});
    }
    return response;
  }
  return std::unexpected(Failure{invalid_type(describe(root), "struct Response"), root.error_offset()});
}

std::string variant_list() {
  std::string list;
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("`{}`", kCommandNames[i]);
  }
  return list;
}

// Reads a kind's fields from the object's members other than the tag.
template <std::size_t N, class Assign>
std::optional<Failure> read_kind_fields(const Node& object, const std::array<std::string_view, N>& names,
                                        Assign&& assign) {
  std::vector<bool> seen;
  if constexpr (N > 0) {
    if (auto failure = read_members(object, std::span<const std::string_view>(names), seen, assign)) return failure;
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) return Failure{missing_field(names[i]), object.end};
    }
  }
  return std::nullopt;
}

template <class Value, class Reader>
std::optional<Failure> take(const Node& value, Value& target, Reader reader) {
  auto read = reader(value);
  if (!read) return read.error();
  target = std::move(*read);
  return std::nullopt;
}

std::expected<Command, Failure> command_from(const Node& root) {
  if (root.type != Node::Type::Object) {
    return std::unexpected(
        Failure{invalid_type(describe(root), "internally tagged enum Command"), root.error_offset()});
  }
  // Command errors point past the whole request, where its reading finished.
  const std::size_t at = root.end;
  const Node* tag = nullptr;
  for (const auto& [key, value] : root.members) {
    if (key != "command") continue;
    if (tag != nullptr) return std::unexpected(Failure{duplicate_field("command"), at});
    tag = &value;
  }
  if (tag == nullptr) return std::unexpected(Failure{missing_field("command"), at});
  if (tag->type != Node::Type::String) {
    return std::unexpected(Failure{invalid_type(describe(*tag), "variant identifier"), at});
  }
  const auto it = std::find(kCommandNames.begin(), kCommandNames.end(), tag->text);
  if (it == kCommandNames.end()) {
    return std::unexpected(
        Failure{fmt::format("unknown variant `{}`, expected one of {}", tag->text, variant_list()), at});
  }

  const auto relocate = [at](std::optional<Failure> f) {
    f->offset = at;
    return std::unexpected(*f);
  };
  const auto id_kind = [&]<class T>(T command) -> std::expected<Command, Failure> {
    static constexpr std::array<std::string_view, 1> names = {"id"};
    auto f = read_kind_fields(root, names, [&](std::size_t, const Node& v) { return take(v, command.id, node_u64); });
    if (f) return relocate(f);
    return command;
  };

  switch (static_cast<std::size_t>(it - kCommandNames.begin())) {
    case 0: {
      Copy c;
      static constexpr std::array<std::string_view, 1> names = {"text"};
      auto f = read_kind_fields(root, names, [&](std::size_t, const Node& v) { return take(v, c.text, node_string); });
      if (f) return relocate(f);
      return c;
    }
    case 1: {
      CopyImage c;
      static constexpr std::array<std::string_view, 2> names = {"data", "mime_type"};
      auto f = read_kind_fields(root, names, [&](std::size_t i, const Node& v) {
        return i == 0 ? take(v, c.data, node_string) : take(v, c.mime_type, node_string);
      });
      if (f) return relocate(f);
      return c;
    }
    case 2: return Paste{};
    case 3: {
      History c;
      static constexpr std::array<std::string_view, 1> names = {"limit"};
      auto f = read_kind_fields(root, names, [&](std::size_t, const Node& v) { return take(v, c.limit, node_u64); });
      if (f) return relocate(f);
      return c;
    }
    case 4: return id_kind(Select{});
    case 5: return id_kind(Delete{});
    case 6: return Clear{};
    case 7: {
      ClearHistory c;
      static constexpr std::array<std::string_view, 1> names = {"keep_pinned"};
      auto f = read_kind_fields(root, names,
                                [&](std::size_t, const Node& v) { return take(v, c.keep_pinned, node_bool); });
      if (f) return relocate(f);
      return c;
    }
    case 8: return id_kind(Pin{});
    case 9: return id_kind(Unpin{});
    case 10: return ListPinned{};
    case 11: {
      Search c;
      static constexpr std::array<std::string_view, 2> names = {"query", "limit"};
      auto f = read_kind_fields(root, names, [&](std::size_t i, const Node& v) {
        return i == 0 ? take(v, c.query, node_string) : take(v, c.limit, node_u64);
      });
      if (f) return relocate(f);
      return c;
    }
    case 12: return Status{};
    case 13: return Reload{};
    case 14: return Quit{};
    default: {
      Subscribe c;
      static constexpr std::array<std::string_view, 1> names = {"events"};
      auto f = read_kind_fields(root, names,
                                [&](std::size_t, const Node& v) { return take(v, c.events, node_string_list); });
      if (f) return relocate(f);
      return c;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reading entries from an already parsed value (no positions)

using json = nlohmann::json;

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string: return "string " + base::debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "discarded value";
  }
  return "";
}

std::expected<std::uint64_t, std::string> json_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return std::unexpected(fmt::format("invalid value: {}, expected u64", describe(v)));
  }
  return std::unexpected(invalid_type(describe(v), "u64"));
}

std::expected<std::string, std::string> json_string(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type(describe(v), "a string"));
}

std::expected<bool, std::string> json_bool(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(describe(v), "a boolean"));
}

constexpr std::array<std::string_view, 7> kEntryFields = {"id",        "preview", "content_type", "size",
                                                          "timestamp", "pinned",  "source"};

std::optional<std::string> entry_field(EntryInfo& entry, std::size_t index, const json& v) {
  const auto set = [](auto& target, auto read) -> std::optional<std::string> {
    if (!read) return read.error();
    target = std::move(*read);
    return std::nullopt;
  };
  switch (index) {
    case 0: return set(entry.id, json_u64(v));
    case 1: return set(entry.preview, json_string(v));
    case 2: return set(entry.content_type, json_string(v));
    case 3: return set(entry.size, json_u64(v));
    case 4: return set(entry.timestamp, json_string(v));
    case 5: return set(entry.pinned, json_bool(v));
    default:
      if (v.is_null()) {
        entry.source.reset();
        return std::nullopt;
      }
      return set(entry.source, json_string(v));
  }
}

std::expected<EntryInfo, std::string> entry_from(const json& v) {
  EntryInfo entry;
  if (v.is_object()) {
    std::array<bool, kEntryFields.size()> seen{};
    for (const auto& [key, value] : v.items()) {
      const auto it = std::find(kEntryFields.begin(), kEntryFields.end(), key);
      if (it == kEntryFields.end()) continue;
      const auto index = static_cast<std::size_t>(it - kEntryFields.begin());
      seen[index] = true;
      if (auto failure = entry_field(entry, index, value)) return std::unexpected(*failure);
    }
    // `source` is optional; the first other absent field in declaration order is reported.
    for (std::size_t i = 0; i + 1 < kEntryFields.size(); ++i) {
      if (!seen[i]) return std::unexpected(missing_field(kEntryFields[i]));
    }
    return entry;
  }
  if (v.is_array()) {
    const std::size_t count = std::min(v.size(), kEntryFields.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (auto failure = entry_field(entry, i, v[i])) return std::unexpected(*failure);
    }
    if (v.size() < kEntryFields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct EntryInfo with 7 elements", v.size()));
    }
    if (v.size() > kEntryFields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    }
    return entry;
  }
  return std::unexpected(invalid_type(describe(v), "struct EntryInfo"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string_view command_name(const Command& command) { return kCommandNames[command.index()]; }

std::string write_command(const Command& command) {
  std::string out = "{\"command\":\"";
  out += command_name(command);
  out += '"';
  std::visit(FieldWriter{out}, command);
  out += '}';
  return out;
}

std::expected<Command, ReadError> read_command(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(ReadError{with_position(text, tree.error())});
  auto command = command_from(*tree);
  if (!command) return std::unexpected(ReadError{with_position(text, command.error())});
  return std::move(*command);
}

std::string write_response(const Response& response) {
  std::string out = "{\"success\":";
  append_bool(out, response.success);
  out += ",\"data\":";
  out += response.data ? dump(*response.data) : "null";
  out += ",\"error\":";
  if (response.error) {
    append_json_string(out, *response.error);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::expected<Response, ReadError> read_response(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(ReadError{with_position(text, tree.error())});
  auto response = response_from(*tree);
  if (!response) return std::unexpected(ReadError{with_position(text, response.error())});
  return std::move(*response);
}

nlohmann::json entry_to_json(const EntryInfo& entry) {
  nlohmann::json v = nlohmann::json::object();
  v["id"] = entry.id;
  v["preview"] = entry.preview;
  v["content_type"] = entry.content_type;
  v["size"] = entry.size;
  v["timestamp"] = entry.timestamp;
  v["pinned"] = entry.pinned;
  v["source"] = entry.source ? nlohmann::json(*entry.source) : nlohmann::json(nullptr);
  return v;
}

std::string write_entry(const EntryInfo& entry) {
  std::string out = "{\"id\":";
  append_u64(out, entry.id);
  member(out, "preview"), append_json_string(out, entry.preview);
  member(out, "content_type"), append_json_string(out, entry.content_type);
  member(out, "size"), append_u64(out, entry.size);
  member(out, "timestamp"), append_json_string(out, entry.timestamp);
  member(out, "pinned"), append_bool(out, entry.pinned);
  member(out, "source");
  if (entry.source) {
    append_json_string(out, *entry.source);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::string write_history_response(const std::vector<EntryInfo>& entries) {
  std::string out = "{\"success\":true,\"data\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += write_entry(entries[i]);
  }
  out += "],\"error\":null}";
  return out;
}

std::expected<std::vector<EntryInfo>, ReadError> read_history(const nlohmann::json& data) {
  if (!data.is_array()) return std::unexpected(ReadError{invalid_type(describe(data), "a sequence")});
  std::vector<EntryInfo> entries;
  entries.reserve(data.size());
  for (const auto& element : data) {
    auto entry = entry_from(element);
    if (!entry) return std::unexpected(ReadError{std::move(entry.error())});
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace mirrel::ipc::protocol
