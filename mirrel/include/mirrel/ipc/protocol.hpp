// The daemon's request and reply records and their exact one-line JSON form, both directions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace mirrel::ipc::protocol {

/// One field of a wire record: its member name on the wire and the member that holds it.
template <class Record, class T>
struct Field {
  std::string_view name;
  T Record::*member;
};
template <class Record, class T>
Field(std::string_view, T Record::*) -> Field<Record, T>;

// Each command kind names itself on the wire (`wire_name`) and lists its fields in wire order
// (`fields`); writing and reading go by these, whatever the kind's place in `Command`.

/// Copy a text into the history.
struct Copy {
  std::string text;
  static constexpr std::string_view wire_name = "copy";
  static constexpr auto fields = std::tuple{Field{"text", &Copy::text}};
  friend bool operator==(const Copy&, const Copy&) = default;
};
/// Copy an image given as encoded data with its MIME type.
struct CopyImage {
  std::string data;
  std::string mime_type;
  static constexpr std::string_view wire_name = "copy_image";
  static constexpr auto fields = std::tuple{Field{"data", &CopyImage::data}, Field{"mime_type", &CopyImage::mime_type}};
  friend bool operator==(const CopyImage&, const CopyImage&) = default;
};
/// Paste the current clipboard.
struct Paste {
  static constexpr std::string_view wire_name = "paste";
  static constexpr std::tuple<> fields{};
  friend bool operator==(const Paste&, const Paste&) = default;
};
/// Ask for at most `limit` history entries.
struct History {
  std::uint64_t limit = 0;
  static constexpr std::string_view wire_name = "history";
  static constexpr auto fields = std::tuple{Field{"limit", &History::limit}};
  friend bool operator==(const History&, const History&) = default;
};
/// Put entry `id` back on the clipboard.
struct Select {
  std::uint64_t id = 0;
  static constexpr std::string_view wire_name = "select";
  static constexpr auto fields = std::tuple{Field{"id", &Select::id}};
  friend bool operator==(const Select&, const Select&) = default;
};
/// Remove entry `id` from the history.
struct Delete {
  std::uint64_t id = 0;
  static constexpr std::string_view wire_name = "delete";
  static constexpr auto fields = std::tuple{Field{"id", &Delete::id}};
  friend bool operator==(const Delete&, const Delete&) = default;
};
/// Clear the clipboard.
struct Clear {
  static constexpr std::string_view wire_name = "clear";
  static constexpr std::tuple<> fields{};
  friend bool operator==(const Clear&, const Clear&) = default;
};
/// Clear the history, optionally keeping pinned entries.
struct ClearHistory {
  bool keep_pinned = false;
  static constexpr std::string_view wire_name = "clear_history";
  static constexpr auto fields = std::tuple{Field{"keep_pinned", &ClearHistory::keep_pinned}};
  friend bool operator==(const ClearHistory&, const ClearHistory&) = default;
};
/// Pin entry `id`.
struct Pin {
  std::uint64_t id = 0;
  static constexpr std::string_view wire_name = "pin";
  static constexpr auto fields = std::tuple{Field{"id", &Pin::id}};
  friend bool operator==(const Pin&, const Pin&) = default;
};
/// Unpin entry `id`.
struct Unpin {
  std::uint64_t id = 0;
  static constexpr std::string_view wire_name = "unpin";
  static constexpr auto fields = std::tuple{Field{"id", &Unpin::id}};
  friend bool operator==(const Unpin&, const Unpin&) = default;
};
/// List the pinned entries.
struct ListPinned {
  static constexpr std::string_view wire_name = "list_pinned";
  static constexpr std::tuple<> fields{};
  friend bool operator==(const ListPinned&, const ListPinned&) = default;
};
/// Search the history for `query`, at most `limit` results.
struct Search {
  std::string query;
  std::uint64_t limit = 0;
  static constexpr std::string_view wire_name = "search";
  static constexpr auto fields = std::tuple{Field{"query", &Search::query}, Field{"limit", &Search::limit}};
  friend bool operator==(const Search&, const Search&) = default;
};
/// Ask for the daemon's status.
struct Status {
  static constexpr std::string_view wire_name = "status";
  static constexpr std::tuple<> fields{};
  friend bool operator==(const Status&, const Status&) = default;
};
/// Reload the daemon's configuration.
struct Reload {
  static constexpr std::string_view wire_name = "reload";
  static constexpr std::tuple<> fields{};
  friend bool operator==(const Reload&, const Reload&) = default;
};
/// Stop the daemon.
struct Quit {
  static constexpr std::string_view wire_name = "quit";
  static constexpr std::tuple<> fields{};
  friend bool operator==(const Quit&, const Quit&) = default;
};
/// Subscribe to the named events.
struct Subscribe {
  std::vector<std::string> events;
  static constexpr std::string_view wire_name = "subscribe";
  static constexpr auto fields = std::tuple{Field{"events", &Subscribe::events}};
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};

/// Ask for entry `id`'s whole content, leaving the clipboard alone.
struct Show {
  std::uint64_t id = 0;
  static constexpr std::string_view wire_name = "show";
  static constexpr auto fields = std::tuple{Field{"id", &Show::id}};
  friend bool operator==(const Show&, const Show&) = default;
};

/// Ask for entry `id`'s small picture, which the daemon makes when it records an image.
struct Thumbnail {
  std::uint64_t id = 0;
  static constexpr std::string_view wire_name = "thumbnail";
  static constexpr auto fields = std::tuple{Field{"id", &Thumbnail::id}};
  friend bool operator==(const Thumbnail&, const Thumbnail&) = default;
};

/// One request: the eighteen kinds in declaration order. Each kind's `wire_name` tells it apart
/// on the wire, so the order here decides nothing about reading or writing.
using Command = std::variant<Copy, CopyImage, Paste, History, Select, Delete, Clear, ClearHistory, Pin, Unpin,
                             ListPinned, Search, Status, Reload, Quit, Subscribe, Show, Thumbnail>;

/// The kind's wire name, e.g. "clear_history".
std::string_view command_name(const Command& command);

/// One reply. A JSON null in `data` or `error` reads as absent.
struct Response {
  bool success = false;
  std::optional<nlohmann::json> data;
  std::optional<std::string> error;
  static constexpr auto fields = std::tuple{Field{"success", &Response::success}, Field{"data", &Response::data},
                                            Field{"error", &Response::error}};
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
  static constexpr auto fields = std::tuple{Field{"id", &EntryInfo::id},
                                            Field{"preview", &EntryInfo::preview},
                                            Field{"content_type", &EntryInfo::content_type},
                                            Field{"size", &EntryInfo::size},
                                            Field{"timestamp", &EntryInfo::timestamp},
                                            Field{"pinned", &EntryInfo::pinned},
                                            Field{"source", &EntryInfo::source}};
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

/// Reads a reply's `data` as a list of entries in array order; errors carry no position. An
/// object of `nlohmann::json` has already merged repeated members; `read_history_reply` sees them.
std::expected<std::vector<EntryInfo>, ReadError> read_history(const nlohmann::json& data);

/// A reply to `history`, its entries read from the reply text itself.
struct HistoryReply {
  bool success = false;
  /// The entries of `data`, or why `data` is not a list of entries (without position); nothing
  /// when the reply has no `data` or a null one.
  std::optional<std::expected<std::vector<EntryInfo>, ReadError>> entries;
  std::optional<std::string> error;
};

/// Reads a reply text by the rules of `read_response`, then its `data` as entries from the same
/// parse, where members keep their order and repeats: a repeated field in an entry is an error,
/// and of several bad members the first one is reported.
std::expected<HistoryReply, ReadError> read_history_reply(std::string_view text);

/// The reply data to `show`: `{"id", "content_type": "text", "text"}` for a text,
/// `{"id", "content_type": "image", "mime_type", "data"}` (base64) for an image.
struct ShownEntry {
  std::uint64_t id = 0;
  bool image = false;
  std::string mime_type;  // empty for a text
  std::string bytes;      // the text, or the image's decoded bytes
  friend bool operator==(const ShownEntry&, const ShownEntry&) = default;
};

/// The `data` of a `show` reply for `entry`.
nlohmann::json shown_entry_to_json(const ShownEntry& entry);

/// Reads the `data` of a `show` reply; the image's base64 is decoded.
std::expected<ShownEntry, ReadError> read_shown_entry(const nlohmann::json& data);

/// An entry's small picture: a PNG of at most `kThumbnailSide` pixels a side, at most
/// `kMaxThumbnailBytes` long. The daemon keeps no larger one, and a client reads no larger one.
inline constexpr std::uint32_t kThumbnailSide = 64;
inline constexpr std::size_t kMaxThumbnailBytes = 64 * 1024;
/// The longest reply line to `thumbnail`: the picture as base64 and the members around it.
inline constexpr std::size_t kMaxThumbnailReplyBytes = (kMaxThumbnailBytes + 2) / 3 * 4 + 1024;

/// The reply data to `thumbnail`: `{"id", "mime_type": "image/png", "data"}` (base64), or null
/// for an entry without a picture (a text, an image that did not decode, one recorded before
/// pictures were kept or whose picture is still being made).
struct EntryThumbnail {
  std::uint64_t id = 0;
  std::string png;
  friend bool operator==(const EntryThumbnail&, const EntryThumbnail&) = default;
};

/// The `data` of a `thumbnail` reply.
nlohmann::json thumbnail_to_json(const std::optional<EntryThumbnail>& thumbnail);

/// Reads the `data` of a `thumbnail` reply (absent or null: no picture); the base64 is decoded. A
/// picture longer than `kMaxThumbnailBytes` or of another type is refused.
std::expected<std::optional<EntryThumbnail>, ReadError> read_thumbnail(const std::optional<nlohmann::json>& data);

/// Writes `text` as a JSON string: \" \\ \b \t \n \f \r, other controls as lower-case \u00xx,
/// everything else (UTF-8 included) unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace mirrel::ipc::protocol
