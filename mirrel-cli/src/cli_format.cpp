// Formatting for a person: widths by terminal columns, never a raw control character.
#include "mirrel_cli/cli_format.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <algorithm>

#include "mirrel/failure_report.hpp"
#include "mirrel/ipc/event_kind.hpp"

namespace mirrel::cli {

namespace proto = ipc::protocol;

namespace {

struct Glyph {
  std::size_t bytes;  // length in the text
  std::size_t width;  // terminal columns
  bool printable;     // false: shown as '?'
};

// Control characters, C1 included, would move the cursor or start an escape sequence on the
// user's terminal; clipboard text can hold anything.
Glyph next_glyph(std::string_view text) {
  const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {1, 1, false};
  const auto bytes = static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[0])]);
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return {bytes, 1, false};
  if (g_unichar_iszerowidth(c)) return {bytes, 0, true};
  return {bytes, g_unichar_iswide(c) ? 2u : 1u, true};
}

// Pads to `columns` terminal columns with spaces.
std::string pad(std::string text, std::size_t columns) {
  const std::size_t width = display_width(text);
  if (width < columns) text.append(columns - width, ' ');
  return text;
}

void trim_trailing_spaces(std::string& line) {
  const auto end = line.find_last_not_of(' ');
  line.erase(end == std::string::npos ? 0 : end + 1);
}

std::string field_value(const nlohmann::json& value) {
  if (value.is_string()) return fit(value.get_ref<const std::string&>(), std::string::npos);
  return fit(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::string::npos);
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    const Glyph g = next_glyph(text);
    width += g.width;
    text.remove_prefix(g.bytes);
  }
  return width;
}

std::string fit(std::string_view text, std::size_t columns) {
  const bool cut = display_width(text) > columns;
  const std::size_t room = cut ? (columns > 3 ? columns - 3 : 0) : columns;
  std::string out;
  out.reserve(std::min(text.size(), columns == std::string::npos ? text.size() : columns * 4));
  std::size_t used = 0;
  while (!text.empty()) {
    const Glyph g = next_glyph(text);
    if (used + g.width > room) break;
    if (g.printable) {
      out.append(text.substr(0, g.bytes));
    } else {
      out += '?';
    }
    used += g.width;
    text.remove_prefix(g.bytes);
  }
  if (cut) out.append(std::min<std::size_t>(3, columns), '.');
  return out;
}

std::string format_entries(std::span<const proto::EntryInfo> entries, std::optional<std::size_t> terminal_width) {
  constexpr std::size_t kTypeColumns = 5;  // "image"
  constexpr std::size_t kMaxSourceColumns = 16;
  constexpr std::size_t kMinPreviewColumns = 10;
  std::size_t id_columns = 2;      // "ID"
  std::size_t time_columns = 4;    // "TIME"
  std::size_t source_columns = 6;  // "SOURCE"
  for (const auto& e : entries) {
    id_columns = std::max(id_columns, std::to_string(e.id).size());
    time_columns = std::max(time_columns, display_width(e.timestamp));
    source_columns = std::max(source_columns, std::min(kMaxSourceColumns, display_width(e.source.value_or("-"))));
  }
  // ID, space, pin mark, space, then the columns each followed by two spaces.
  const std::size_t prefix = id_columns + 3 + kTypeColumns + 2 + time_columns + 2 + source_columns + 2;
  const std::size_t preview_columns =
      terminal_width ? std::max(kMinPreviewColumns, *terminal_width > prefix ? *terminal_width - prefix : 0)
                     : kPreviewColumns;

  std::string out = fmt::format("{:>{}}   {}  {}  {}  PREVIEW\n", "ID", id_columns, pad("TYPE", kTypeColumns),
                                pad("TIME", time_columns), pad("SOURCE", source_columns));
  for (const auto& e : entries) {
    std::string line = fmt::format(
        "{:>{}} {} {}  {}  {}  {}", e.id, id_columns, e.pinned ? '*' : ' ',
        pad(fit(e.content_type, kTypeColumns), kTypeColumns), pad(fit(e.timestamp, time_columns), time_columns),
        pad(fit(e.source.value_or("-"), source_columns), source_columns), fit(e.preview, preview_columns));
    trim_trailing_spaces(line);
    out += line;
    out += '\n';
  }
  return out;
}

std::string format_fields(const nlohmann::json& data) {
  if (data.is_null()) return {};
  if (!data.is_object()) return field_value(data) + '\n';
  std::string out;
  for (const auto& [key, value] : data.items()) {
    out += fit(key, std::string::npos);
    out += ": ";
    out += field_value(value);
    out += '\n';
  }
  return out;
}

std::string format_event(std::string_view line) {
  const auto event = nlohmann::json::parse(line, nullptr, false);
  if (!event.is_object()) return fit(line, std::string::npos);
  const auto member = event.find("event");
  if (member == event.end() || !member->is_string()) return fit(line, std::string::npos);
  const auto kind = ipc::event_kind(member->get_ref<const std::string&>());
  if (!kind) return fit(line, std::string::npos);
  switch (*kind) {
    case ipc::EventKind::Cleared: return std::string(ipc::event_name(*kind));
    case ipc::EventKind::Added: {
      const auto entry = event.find("entry");
      if (entry == event.end()) return fit(line, std::string::npos);
      auto entries = proto::read_history(nlohmann::json::array({*entry}));
      if (!entries) return fit(line, std::string::npos);
      return fmt::format("{} {} {}", ipc::event_name(*kind), entries->front().id,
                         fit(entries->front().preview, std::string::npos));
    }
    case ipc::EventKind::Selected:
    case ipc::EventKind::Deleted:
    case ipc::EventKind::Pinned:
    case ipc::EventKind::Unpinned: {
      const auto id = event.find("id");
      if (id == event.end() || !id->is_number_unsigned()) return fit(line, std::string::npos);
      return fmt::format("{} {}", ipc::event_name(*kind), id->get<std::uint64_t>());
    }
  }
  return fit(line, std::string::npos);
}

std::string paste_output(std::string text, bool terminal) {
  if (!terminal) return text;
  std::string shown = escape_controls(text);
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  return shown;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      // ESC, CR, BS and the rest would set the title, rewrite the screen or hide what came before.
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
        out += fmt::format("\\x{:02x}", c);
      } else {
        out += static_cast<char>(c);
      }
      text.remove_prefix(1);
      continue;
    }
    const gunichar u = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
    if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) {
      // A byte that is not UTF-8: some terminals read a lone 0x9B as the C1 escape introducer.
      out += fmt::format("\\x{:02x}", c);
      text.remove_prefix(1);
      continue;
    }
    const auto bytes = static_cast<std::size_t>(g_utf8_skip[c]);
    if (u >= 0x80 && u < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(u));
    } else {
      out.append(text.substr(0, bytes));
    }
    text.remove_prefix(bytes);
  }
  return out;
}

std::string failure_report(const Error& error) { return mirrel::failure_report(error.message(), error.causes()); }

std::string usage_report(std::string_view problem) {
  return fmt::format("Error: {}\n\nRun `mirrel --help` for the commands and their arguments.\n", problem);
}

}  // namespace mirrel::cli
