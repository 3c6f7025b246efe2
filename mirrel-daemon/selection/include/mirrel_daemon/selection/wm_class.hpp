// The WM_CLASS strings of the program behind a window, as plain text: what the recording filter
// compares and the history keeps as an entry's source.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirrel::daemon {

/// The two strings of WM_CLASS: the instance name (e.g. "navigator") and the class name
/// (e.g. "firefox").
struct WindowClass {
  std::string instance;
  std::string class_name;

  friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

/// Splits a WM_CLASS value, "instance\0class\0"; a missing class or final zero byte is tolerated
/// (class empty), an empty value is nothing.
std::optional<WindowClass> parse_wm_class(std::string_view value);

}  // namespace mirrel::daemon
