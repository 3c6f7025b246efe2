// Display texts and diagnostic forms of the window layer's errors.
#include "panekit_x11/error.hpp"

#include <fmt/format.h>
#include <xcb/xcb.h>

namespace panekit_x11 {
namespace {

std::string_view connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "socket, pipe or other stream error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "insufficient memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request length exceeds the server's maximum";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name, or no display is set";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "passing a file descriptor failed";
    default: return "unknown connection error";
  }
}

// Core protocol error codes 1 to 17, as the protocol names them.
std::string_view protocol_error_name(int code) {
  static constexpr std::string_view names[] = {
      "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  if (code >= 0 && code < static_cast<int>(std::size(names))) return names[code];
  return "extension error";
}

std::string_view fixed_text(X11ErrorKind kind) {
  switch (kind) {
    case X11ErrorKind::ConnectionFailed: return "failed to connect to X11 display";
    case X11ErrorKind::Connection: return "X11 connection error: ";
    case X11ErrorKind::Reply: return "X11 reply error: ";
    case X11ErrorKind::ReplyOrId: return "X11 reply or ID error: ";
    case X11ErrorKind::NoScreens: return "no screens available";
    case X11ErrorKind::InvalidScreen: return "invalid screen number: ";
    case X11ErrorKind::WindowCreationFailed: return "failed to create window";
    case X11ErrorKind::ColormapCreationFailed: return "failed to create colormap";
    case X11ErrorKind::NoVisual: return "no visual found with depth ";
    case X11ErrorKind::KeyboardGrabFailed: return "failed to grab keyboard";
    case X11ErrorKind::PointerGrabFailed: return "failed to grab pointer";
    case X11ErrorKind::RandRNotAvailable: return "RandR extension not available";
    case X11ErrorKind::AtomNotFound: return "atom not found: ";
    case X11ErrorKind::XkbNotAvailable: return "XKB extension not available";
    case X11ErrorKind::KeymapUnreadable: return "cannot read the keyboard mapping";
  }
  return "";
}

}  // namespace

XcbError XcbError::protocol(const xcb_generic_error_t& error) {
  XcbError e{Kind::Protocol, error.error_code};
  e.major_opcode = error.major_code;
  e.minor_opcode = error.minor_code;
  e.resource_id = error.resource_id;
  e.sequence = error.sequence;
  return e;
}

std::string XcbError::message() const {
  switch (kind) {
    case Kind::Connection: return std::string(connection_error_text(code));
    case Kind::Protocol:
      return fmt::format("X protocol error {} ({}) in request {}.{} for resource {:#x}", protocol_error_name(code),
                         code, major_opcode, minor_opcode, resource_id);
    case Kind::IdsExhausted: return "resource ids exhausted";
  }
  return "";
}

std::string XcbError::debug() const {
  switch (kind) {
    case Kind::Connection: return fmt::format("Connection({})", code);
    case Kind::Protocol:
      return fmt::format("Protocol {{ code: {}, major: {}, minor: {}, resource: {:#x}, sequence: {} }}", code,
                         major_opcode, minor_opcode, resource_id, sequence);
    case Kind::IdsExhausted: return "IdsExhausted";
  }
  return "";
}

std::string_view kind_name(X11ErrorKind kind) {
  switch (kind) {
    case X11ErrorKind::ConnectionFailed: return "ConnectionFailed";
    case X11ErrorKind::Connection: return "Connection";
    case X11ErrorKind::Reply: return "Reply";
    case X11ErrorKind::ReplyOrId: return "ReplyOrId";
    case X11ErrorKind::NoScreens: return "NoScreens";
    case X11ErrorKind::InvalidScreen: return "InvalidScreen";
    case X11ErrorKind::WindowCreationFailed: return "WindowCreationFailed";
    case X11ErrorKind::ColormapCreationFailed: return "ColormapCreationFailed";
    case X11ErrorKind::NoVisual: return "NoVisual";
    case X11ErrorKind::KeyboardGrabFailed: return "KeyboardGrabFailed";
    case X11ErrorKind::PointerGrabFailed: return "PointerGrabFailed";
    case X11ErrorKind::RandRNotAvailable: return "RandRNotAvailable";
    case X11ErrorKind::AtomNotFound: return "AtomNotFound";
    case X11ErrorKind::XkbNotAvailable: return "XkbNotAvailable";
    case X11ErrorKind::KeymapUnreadable: return "KeymapUnreadable";
  }
  return "";
}

std::string X11Error::message() const {
  std::string text(fixed_text(kind_));
  if (kind_ == X11ErrorKind::ConnectionFailed) return text;  // the cause shows the library's reason
  if (const auto* e = std::get_if<XcbError>(&payload_)) return text + e->message();
  if (const auto* n = std::get_if<std::uint64_t>(&payload_)) return text + std::to_string(*n);
  if (const auto* s = std::get_if<std::string>(&payload_)) return text + *s;
  return text;
}

std::vector<std::string> X11Error::causes() const {
  if (const auto* e = source()) return {e->message()};
  return {};
}

std::string X11Error::debug() const {
  std::string name(kind_name(kind_));
  if (const auto* e = std::get_if<XcbError>(&payload_)) return fmt::format("{}({})", name, e->debug());
  if (const auto* n = std::get_if<std::uint64_t>(&payload_)) return fmt::format("{}({})", name, *n);
  if (const auto* s = std::get_if<std::string>(&payload_)) return fmt::format("{}(\"{}\")", name, *s);
  return name;
}

}  // namespace panekit_x11
