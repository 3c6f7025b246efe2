// Writing field values in the wire's compact JSON form.
#include "json_write.hpp"

#include "mirrel/ipc/protocol.hpp"

namespace mirrel::ipc::protocol {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Runs that need no escape, nearly all of any text, are copied whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

namespace json_write {

void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_value(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_value(std::string& out, const std::string& value) { append_json_string(out, value); }

void append_value(std::string& out, const std::vector<std::string>& value) {
  out += '[';
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, value[i]);
  }
  out += ']';
}

void append_value(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void append_value(std::string& out, const std::optional<nlohmann::json>& value) {
  // Values that came through the reader are valid UTF-8; anything else is replaced rather than
  // thrown about.
  out += value ? value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
}

}  // namespace json_write
}  // namespace mirrel::ipc::protocol
