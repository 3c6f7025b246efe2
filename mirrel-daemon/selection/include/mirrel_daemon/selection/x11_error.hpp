// The window layer's errors as the product's error kinds.
#pragma once

#include <optional>
#include <string>

#include "mirrel/error.hpp"
#include "panekit_x11/error.hpp"

namespace mirrel::daemon {

/// `ConnectionFailed` becomes `X11Connect`, `Reply` becomes `X11Reply`, `ReplyOrId` becomes
/// `X11ReplyOrId`, everything else `X11Connection`; the window layer's text is kept as the source.
Error from_x11(const panekit_x11::X11Error& error);

/// A failed connection to `display` (nothing: the one `DISPLAY` names) as `X11Connect`, its cause
/// naming the display that was tried, or saying that `DISPLAY` is not set.
Error from_x11_connect(const panekit_x11::X11Error& error, const std::optional<std::string>& display);

}  // namespace mirrel::daemon
