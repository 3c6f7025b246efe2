// Display texts, sources and diagnostic forms of the product library's errors.
#include "mirrel/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace mirrel {

ForeignError ForeignError::os(int errno_value) {
  std::error_code code(errno_value, std::system_category());
  return ForeignError{"Os", code.message(), code, {}};
}

ForeignError ForeignError::timed_out(std::string what) {
  return ForeignError{"TimedOut", std::move(what), std::error_code(ETIMEDOUT, std::system_category()), {}};
}

ForeignError ForeignError::write_zero() { return ForeignError{"WriteZero", "write zero", std::nullopt, {}}; }

ForeignError ForeignError::invalid_data(std::string what) {
  return ForeignError{"InvalidData", std::move(what), std::nullopt, {}};
}

std::string ForeignError::debug() const {
  if (code) return fmt::format("{} {{ code: {}, message: \"{}\" }}", type, code->value(), message);
  return fmt::format("{}(\"{}\")", type, message);
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::X11Connect: return "X11Connect";
    case ErrorKind::X11Connection: return "X11Connection";
    case ErrorKind::X11Reply: return "X11Reply";
    case ErrorKind::X11ReplyOrId: return "X11ReplyOrId";
    case ErrorKind::InvalidScreen: return "InvalidScreen";
    case ErrorKind::AtomNotFound: return "AtomNotFound";
    case ErrorKind::SelectionConversionFailed: return "SelectionConversionFailed";
    case ErrorKind::SelectionTimeout: return "SelectionTimeout";
    case ErrorKind::UnsupportedTarget: return "UnsupportedTarget";
    case ErrorKind::InvalidImageData: return "InvalidImageData";
    case ErrorKind::Image: return "Image";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Json: return "Json";
    case ErrorKind::TomlParse: return "TomlParse";
    case ErrorKind::Regex: return "Regex";
    case ErrorKind::Ipc: return "Ipc";
    case ErrorKind::DaemonNotRunning: return "DaemonNotRunning";
    case ErrorKind::EntryNotFound: return "EntryNotFound";
    case ErrorKind::Config: return "Config";
    case ErrorKind::Other: return "Other";
  }
  return "";
}

namespace {

// The fixed text before the payload's text; kinds without payload display this alone.
std::string_view fixed_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::X11Connect: return "failed to connect to X11 display: ";
    case ErrorKind::X11Connection: return "X11 connection error: ";
    case ErrorKind::X11Reply: return "X11 reply error: ";
    case ErrorKind::X11ReplyOrId: return "X11 reply or ID error: ";
    case ErrorKind::InvalidScreen: return "invalid screen number: ";
    case ErrorKind::AtomNotFound: return "atom not found: ";
    case ErrorKind::SelectionConversionFailed: return "selection conversion failed";
    case ErrorKind::SelectionTimeout: return "selection timeout";
    case ErrorKind::UnsupportedTarget: return "unsupported target: ";
    case ErrorKind::InvalidImageData: return "invalid image data";
    case ErrorKind::Image: return "image error: ";
    case ErrorKind::Io: return "IO error: ";
    case ErrorKind::Json: return "JSON error: ";
    case ErrorKind::TomlParse: return "TOML parse error: ";
    case ErrorKind::Regex: return "regex error: ";
    case ErrorKind::Ipc: return "IPC error: ";
    case ErrorKind::DaemonNotRunning: return "daemon not running";
    case ErrorKind::EntryNotFound: return "entry not found: ";
    case ErrorKind::Config: return "configuration error: ";
    case ErrorKind::Other: return "";
  }
  return "";
}

struct PayloadText {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(std::uint64_t n) const { return std::to_string(n); }
  std::string operator()(const ForeignError& e) const { return e.message; }
};

struct PayloadDebug {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const std::string& s) const { return fmt::format("(\"{}\")", s); }
  std::string operator()(std::uint64_t n) const { return fmt::format("({})", n); }
  std::string operator()(const ForeignError& e) const { return fmt::format("({})", e.debug()); }
};

}  // namespace

std::string Error::message() const { return std::string(fixed_text(kind_)) + std::visit(PayloadText{}, payload_); }

std::vector<std::string> Error::causes() const {
  const ForeignError* s = source();
  if (s == nullptr) return {};
  std::vector<std::string> chain{s->message};
  chain.insert(chain.end(), s->causes.begin(), s->causes.end());
  return chain;
}

std::string Error::debug() const { return std::string(kind_name(kind_)) + std::visit(PayloadDebug{}, payload_); }

}  // namespace mirrel
