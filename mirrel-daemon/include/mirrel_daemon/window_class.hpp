// The WM_CLASS of the application behind a window, for filtering selection owners.
#pragma once

#include <string>

namespace mirrel::daemon {

/// The two strings of WM_CLASS: the instance name (e.g. "navigator") and the class name
/// (e.g. "firefox").
struct WindowClass {
  std::string instance;
  std::string class_name;

  friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

}  // namespace mirrel::daemon
