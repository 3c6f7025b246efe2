// The product library's error value: one of twenty kinds, a fixed display text per kind and,
// for the wrapping kinds, the wrapped error as its source.
//
// Every error type of this code base follows the same shape, so the picker can carry any of them:
//   message()  the display text (a fixed lower-case text, plus the payload's text for some kinds);
//   causes()   the display texts of the source chain, nearest cause first (empty when none);
//   debug()    the diagnostic form: the kind's name, plus the payload's diagnostic form in parentheses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace mirrel {

/// An error of another library or of the operating system, wrapped by an `Error`.
/// `type` names its sort for the diagnostic form ("Os", "TimedOut", "WriteZero", "InvalidData",
/// "Json", "Toml", ...); `message` is its display text; `code` is set for operating-system errors.
struct ForeignError {
  std::string type;
  std::string message;
  std::optional<std::error_code> code;
  std::vector<std::string> causes;  // the foreign error's own sources, if it has any

  /// An operating-system error from an errno value, displayed with the system's text.
  static ForeignError os(int errno_value);
  /// A wait that ran out of time; `what` says which.
  static ForeignError timed_out(std::string what);
  /// A write that accepted zero bytes.
  static ForeignError write_zero();
  /// Data that does not have the expected form.
  static ForeignError invalid_data(std::string what);

  std::string debug() const;
  friend bool operator==(const ForeignError&, const ForeignError&) = default;
};

enum class ErrorKind {
  X11Connect,
  X11Connection,
  X11Reply,
  X11ReplyOrId,
  InvalidScreen,
  AtomNotFound,
  SelectionConversionFailed,
  SelectionTimeout,
  UnsupportedTarget,
  InvalidImageData,
  Image,
  Io,
  Json,
  TomlParse,
  Regex,
  Ipc,
  DaemonNotRunning,
  EntryNotFound,
  Config,
  Other,
};

/// The kind's name as written in diagnostic output.
std::string_view kind_name(ErrorKind kind);

class Error {
 public:
  // Wrapping kinds: built from the wrapped error alone, which becomes the source.
  static Error x11_connect(ForeignError e) { return {ErrorKind::X11Connect, std::move(e)}; }
  static Error x11_connection(ForeignError e) { return {ErrorKind::X11Connection, std::move(e)}; }
  static Error x11_reply(ForeignError e) { return {ErrorKind::X11Reply, std::move(e)}; }
  static Error x11_reply_or_id(ForeignError e) { return {ErrorKind::X11ReplyOrId, std::move(e)}; }
  static Error image(ForeignError e) { return {ErrorKind::Image, std::move(e)}; }
  static Error io(ForeignError e) { return {ErrorKind::Io, std::move(e)}; }
  static Error json(ForeignError e) { return {ErrorKind::Json, std::move(e)}; }
  static Error toml_parse(ForeignError e) { return {ErrorKind::TomlParse, std::move(e)}; }
  static Error regex(ForeignError e) { return {ErrorKind::Regex, std::move(e)}; }
  // Kinds with a text, a number or nothing.
  static Error invalid_screen(std::uint64_t screen) { return {ErrorKind::InvalidScreen, screen}; }
  static Error atom_not_found(std::string name) { return {ErrorKind::AtomNotFound, std::move(name)}; }
  static Error selection_conversion_failed() { return {ErrorKind::SelectionConversionFailed, {}}; }
  static Error selection_timeout() { return {ErrorKind::SelectionTimeout, {}}; }
  static Error unsupported_target(std::string t) { return {ErrorKind::UnsupportedTarget, std::move(t)}; }
  static Error invalid_image_data() { return {ErrorKind::InvalidImageData, {}}; }
  static Error ipc(std::string text) { return {ErrorKind::Ipc, std::move(text)}; }
  static Error daemon_not_running() { return {ErrorKind::DaemonNotRunning, {}}; }
  static Error entry_not_found(std::uint64_t id) { return {ErrorKind::EntryNotFound, id}; }
  static Error config(std::string text) { return {ErrorKind::Config, std::move(text)}; }
  static Error other(std::string text) { return {ErrorKind::Other, std::move(text)}; }

  ErrorKind kind() const { return kind_; }
  /// The display text, e.g. "daemon not running" or "IO error: Connection refused".
  std::string message() const;
  /// The wrapped error of the wrapping kinds; null for the others.
  const ForeignError* source() const { return std::get_if<ForeignError>(&payload_); }
  /// Display texts of the source chain, nearest first.
  std::vector<std::string> causes() const;
  /// The diagnostic form, e.g. `DaemonNotRunning` or `EntryNotFound(42)`.
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string, std::uint64_t, ForeignError>;
  Error(ErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  ErrorKind kind_;
  Payload payload_;
};

}  // namespace mirrel
