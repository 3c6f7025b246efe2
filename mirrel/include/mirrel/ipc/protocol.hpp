// The daemon's request and reply records and their exact one-line JSON form, both directions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirrel::ipc::protocol {

/// Copy a text into the history.
struct Copy {
  std::string text;
  friend bool operator==(const Copy&, const Copy&) = default;
};
/// Copy an image given as encoded data with its MIME type.
struct CopyImage {
  std::string data;
  std::string mime_type;
  friend bool operator==(const CopyImage&, const CopyImage&) = default;
};
/// Paste the current clipboard.
struct Paste {
  friend bool operator==(const Paste&, const Paste&) = default;
};
/// Ask for at most `limit` history entries.
struct History {
  std::uint64_t limit = 0;
  friend bool operator==(const History&, const History&) = default;
};
/// Put entry `id` back on the clipboard.
struct Select {
  std::uint64_t id = 0;
  friend bool operator==(const Select&, const Select&) = default;
};
/// Remove entry `id` from the history.
struct Delete {
  std::uint64_t id = 0;
  friend bool operator==(const Delete&, const Delete&) = default;
};
/// Clear the clipboard.
struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};
/// Clear the history, optionally keeping pinned entries.
struct ClearHistory {
  bool keep_pinned = false;
  friend bool operator==(const ClearHistory&, const ClearHistory&) = default;
};
/// Pin entry `id`.
struct Pin {
  std::uint64_t id = 0;
  friend bool operator==(const Pin&, const Pin&) = default;
};
/// Unpin entry `id`.
struct Unpin {
  std::uint64_t id = 0;
  friend bool operator==(const Unpin&, const Unpin&) = default;
};
/// List the pinned entries.
struct ListPinned {
  friend bool operator==(const ListPinned&, const ListPinned&) = default;
};
/// Search the history for `query`, at most `limit` results.
struct Search {
  std::string query;
  std::uint64_t limit = 0;
  friend bool operator==(const Search&, const Search&) = default;
};
/// Ask for the daemon's status.
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
/// Reload the daemon's configuration.
struct Reload {
  friend bool operator==(const Reload&, const Reload&) = default;
};
/// Stop the daemon.
struct Quit {
  friend bool operator==(const Quit&, const Quit&) = default;
};
/// Subscribe to the named events.
struct Subscribe {
  std::vector<std::string> events;
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};

/// One request: the sixteen kinds in declaration order.
using Command = std::variant<Copy, CopyImage, Paste, History, Select, Delete, Clear, ClearHistory, Pin, Unpin,
                             ListPinned, Search, Status, Reload, Quit, Subscribe>;

/// The kind's wire name, e.g. "clear_history".
std::string_view command_name(const Command& command);

/// One reply. A JSON null in `data` or `error` reads as absent.
struct Response {
  bool success = false;
  std::optional<nlohmann::json> data;
  std::optional<std::string> error;
  friend bool operator==(const Response&, const Response&) = default;
};

/// One history entry on the wire.
struct EntryInfo {
  std::uint64_t id = 0;
  std::string preview;
  std::string content_type;
  std::uint64_t size = 0;
  std::string timestamp;
  bool pinned = false;
  std::optional<std::string> source;
  friend bool operator==(const EntryInfo&, const EntryInfo&) = default;
};

/// Why a text or value could not be read as a record: the description, which for reply texts
/// ends in " at line L column C".
struct ReadError {
  std::string description;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

/// The compact one-line request text, "command" first, fields in declaration order. No line
/// terminator is appended.
std::string write_command(const Command& command);

/// Reads a request text (the daemon's side): the "command" member selects the kind.
std::expected<Command, ReadError> read_command(std::string_view text);

/// The compact one-line reply text: "success", then "data" and "error" (null when absent).
std::string write_response(const Response& response);

/// Reads a reply text: exactly one JSON value, nested at most 127 levels, then only white space.
std::expected<Response, ReadError> read_response(std::string_view text);

/// One entry as a JSON value with its seven members (absent source = null).
nlohmann::json entry_to_json(const EntryInfo& entry);

/// The compact text of one entry, members in declaration order.
std::string write_entry(const EntryInfo& entry);

/// The compact reply text to a `history` request: success, the entries in order, no error.
std::string write_history_response(const std::vector<EntryInfo>& entries);

/// Reads a reply's `data` as a list of entries in array order; errors carry no position.
std::expected<std::vector<EntryInfo>, ReadError> read_history(const nlohmann::json& data);

/// Writes `text` as a JSON string: \" \\ \b \t \n \f \r, other controls as lower-case \u00xx,
/// everything else (UTF-8 included) unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace mirrel::ipc::protocol
