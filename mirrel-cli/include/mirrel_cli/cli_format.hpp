// What the command line prints: entry tables, "key: value" fields, events, pasted text and
// failure reports.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mirrel/error.hpp"
#include "mirrel/ipc/protocol.hpp"

namespace mirrel::cli {

/// Previews are cut to this many columns when there is no terminal to fit.
inline constexpr std::size_t kPreviewColumns = 60;

/// Columns `text` takes on a terminal: wide characters two, combining marks none, bytes that
/// are not UTF-8 one each.
std::size_t display_width(std::string_view text);

/// `text` with control characters (which a terminal would act on) shown as '?', cut to at most
/// `columns` columns with "..." at the end when it is wider.
std::string fit(std::string_view text, std::size_t columns);

/// A header line and one line per entry: ID, "*" when pinned, type, time, source ("-" when
/// unknown), preview. Lines are cut to `terminal_width` when given, else previews to 60 columns.
std::string format_entries(std::span<const ipc::protocol::EntryInfo> entries,
                           std::optional<std::size_t> terminal_width);

/// An object as "key: value" lines (texts without quotes, other values as compact JSON); any
/// other value as one line of compact JSON; null as nothing.
std::string format_fields(const nlohmann::json& data);

/// One event line of the daemon for a person, e.g. "added 42 hello" or "deleted 7"; a line that
/// is not a known event is returned as it came, control characters shown as '?'.
std::string format_event(std::string_view line);

/// The pasted text exactly; on a terminal shown through `escape_controls`, with a line feed added
/// unless it ends with one already.
std::string paste_output(std::string text, bool terminal);

/// `text` with every control character but line feed and tab (C0, DEL, C1) and every byte that
/// is not UTF-8 written as an escape a terminal does not act on: "\x1b", "\u009b", "\xff".
std::string escape_controls(std::string_view text);

/// The report both programs print (mirrel::failure_report) for the error's text and causes.
std::string failure_report(const Error& error);

/// "Error: " and `problem`, then a hint to run `mirrel --help`.
std::string usage_report(std::string_view problem);

}  // namespace mirrel::cli
