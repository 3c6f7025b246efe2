// Converting the window layer's error into the product's, once, at the boundary.
#include "mirrel_daemon/selection/x11_error.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "base/debug_quote.hpp"

namespace mirrel::daemon {

Error from_x11(const panekit_x11::X11Error& error) {
  const panekit_x11::XcbError* xcb = error.source();
  ForeignError foreign{"X11", xcb ? xcb->message() : error.message(), std::nullopt, {}};
  switch (error.kind()) {
    case panekit_x11::X11ErrorKind::ConnectionFailed: return Error::x11_connect(std::move(foreign));
    case panekit_x11::X11ErrorKind::Reply: return Error::x11_reply(std::move(foreign));
    case panekit_x11::X11ErrorKind::ReplyOrId: return Error::x11_reply_or_id(std::move(foreign));
    default: return Error::x11_connection(std::move(foreign));
  }
}

Error from_x11_connect(const panekit_x11::X11Error& error, const std::optional<std::string>& display) {
  const panekit_x11::XcbError* xcb = error.source();
  const std::string what = xcb ? xcb->message() : error.message();
  std::optional<std::string> tried = display;
  if (!tried) {
    if (const char* env = std::getenv("DISPLAY"); env != nullptr && env[0] != '\0') tried = env;
  }
  // A user manager started before the session often lacks DISPLAY: say so, and which one failed.
  const std::string text = tried ? fmt::format("{} (display {})", what, base::debug_quoted(*tried))
                                 : fmt::format("{} (DISPLAY is not set)", what);
  return Error::x11_connect(ForeignError{"X11", text, std::nullopt, {}});
}

}  // namespace mirrel::daemon
