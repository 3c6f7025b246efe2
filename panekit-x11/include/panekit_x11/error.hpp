// The window layer's error: fifteen variants with fixed display texts; the ones that wrap a
// libxcb failure report it as their source.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace panekit_x11 {

/// A failure reported by libxcb: a connection error (the code of `xcb_connection_has_error`),
/// an X protocol error from a reply, or exhausted resource ids.
struct XcbError {
  enum class Kind { Connection, Protocol, IdsExhausted };
  Kind kind = Kind::Connection;
  int code = 0;                    // connection error code, or the protocol error code
  std::uint8_t major_opcode = 0;   // protocol errors only
  std::uint16_t minor_opcode = 0;  // protocol errors only
  std::uint32_t resource_id = 0;   // protocol errors only
  std::uint16_t sequence = 0;      // protocol errors only

  static XcbError connection(int code) { return {Kind::Connection, code}; }
  static XcbError protocol(const xcb_generic_error_t& error);
  static XcbError ids_exhausted() { return {Kind::IdsExhausted, 0}; }

  /// A readable text, e.g. "socket, pipe or other stream error" or
  /// "X protocol error BadWindow (3) in request 20.0 for resource 0x400001".
  std::string message() const;
  /// Empty: libxcb's error is the end of every source chain.
  std::vector<std::string> causes() const { return {}; }
  std::string debug() const;
  friend bool operator==(const XcbError&, const XcbError&) = default;
};

enum class X11ErrorKind {
  ConnectionFailed,
  Connection,
  Reply,
  ReplyOrId,
  NoScreens,
  InvalidScreen,
  WindowCreationFailed,
  ColormapCreationFailed,
  NoVisual,
  KeyboardGrabFailed,
  PointerGrabFailed,
  RandRNotAvailable,
  AtomNotFound,
  XkbNotAvailable,
  KeymapUnreadable,
};

class X11Error {
 public:
  static X11Error connection_failed(XcbError e) { return {X11ErrorKind::ConnectionFailed, e}; }
  static X11Error connection(XcbError e) { return {X11ErrorKind::Connection, e}; }
  static X11Error reply(XcbError e) { return {X11ErrorKind::Reply, e}; }
  static X11Error reply_or_id(XcbError e) { return {X11ErrorKind::ReplyOrId, e}; }
  static X11Error no_screens() { return {X11ErrorKind::NoScreens, {}}; }
  static X11Error invalid_screen(std::size_t screen) { return {X11ErrorKind::InvalidScreen, std::uint64_t{screen}}; }
  static X11Error window_creation_failed() { return {X11ErrorKind::WindowCreationFailed, {}}; }
  static X11Error colormap_creation_failed() { return {X11ErrorKind::ColormapCreationFailed, {}}; }
  static X11Error no_visual(std::uint8_t depth) { return {X11ErrorKind::NoVisual, std::uint64_t{depth}}; }
  static X11Error keyboard_grab_failed() { return {X11ErrorKind::KeyboardGrabFailed, {}}; }
  static X11Error pointer_grab_failed() { return {X11ErrorKind::PointerGrabFailed, {}}; }
  static X11Error randr_not_available() { return {X11ErrorKind::RandRNotAvailable, {}}; }
  static X11Error atom_not_found(std::string name) { return {X11ErrorKind::AtomNotFound, std::move(name)}; }
  static X11Error xkb_not_available() { return {X11ErrorKind::XkbNotAvailable, {}}; }
  static X11Error keymap_unreadable() { return {X11ErrorKind::KeymapUnreadable, {}}; }

  X11ErrorKind kind() const { return kind_; }
  /// The display text, e.g. "failed to connect to X11 display" (whose payload is not printed).
  std::string message() const;
  /// The libxcb failure of the four wrapping variants; null for the others.
  const XcbError* source() const { return std::get_if<XcbError>(&payload_); }
  /// Display texts of the source chain, nearest first.
  std::vector<std::string> causes() const;
  /// The variant name, plus the payload's diagnostic form in parentheses.
  std::string debug() const;

  friend bool operator==(const X11Error&, const X11Error&) = default;

 private:
  using Payload = std::variant<std::monostate, XcbError, std::uint64_t, std::string>;
  X11Error(X11ErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  X11ErrorKind kind_;
  Payload payload_;
};

/// The variant's name, e.g. "KeyboardGrabFailed".
std::string_view kind_name(X11ErrorKind kind);

}  // namespace panekit_x11
