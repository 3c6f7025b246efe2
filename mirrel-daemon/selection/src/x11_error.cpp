// Converting the window layer's error into the product's, once, at the boundary.
#include "mirrel_daemon/selection/x11_error.hpp"

namespace mirrel::daemon {

Error from_x11(const panekit_x11::X11Error& error) {
  const panekit_x11::XcbError* xcb = error.source();
  ForeignError foreign{"X11", xcb ? xcb->message() : error.message(), std::nullopt, {}};
  switch (error.kind()) {
    case panekit_x11::X11ErrorKind::ConnectionFailed:
      return Error::x11_connect(std::move(foreign));
    case panekit_x11::X11ErrorKind::Reply:
      return Error::x11_reply(std::move(foreign));
    case panekit_x11::X11ErrorKind::ReplyOrId:
      return Error::x11_reply_or_id(std::move(foreign));
    default:
      return Error::x11_connection(std::move(foreign));
  }
}

}  // namespace mirrel::daemon
