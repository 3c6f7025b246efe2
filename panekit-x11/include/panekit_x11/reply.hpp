// Owners for libxcb's allocations and the two checks every request needs: could it be sent, and
// did its reply come.
#pragma once

#include <xcb/xcb.h>

#include <expected>
#include <memory>
#include <optional>
#include <type_traits>

#include "base/c_owner.hpp"
#include "panekit_x11/error.hpp"

namespace panekit_x11 {

/// An owned libxcb reply, error or event: libxcb hands them over `malloc`ed.
template <class T>
using Reply = std::unique_ptr<T, base::FreeDeleter>;

/// An owned event (or X error report) as `Connection::poll_event` returns it.
using EventPtr = Reply<xcb_generic_event_t>;

/// libxcb's own error for the connection, or nothing while it is healthy; called right after
/// queueing a request, since libxcb marks an unsendable request only on the connection.
std::optional<XcbError> connection_failure(xcb_connection_t* conn);

/// `connection_failure` as the window layer's `Connection` error.
std::optional<X11Error> send_failure(xcb_connection_t* conn);

/// `send_failure` as a result: nothing when the request could be queued.
inline std::expected<void, X11Error> check_sent(xcb_connection_t* conn) {
  if (auto failed = send_failure(conn)) return std::unexpected(*failed);
  return {};
}

/// The failure of a reply wait: the X error when the server sent one, else the connection's error.
XcbError reply_failure(xcb_connection_t* conn, const xcb_generic_error_t* error);

/// Waits for the reply to `cookie` through libxcb's `reply_fn` (e.g. `xcb_get_property_reply`),
/// owning both the reply and the error out-parameter; `Reply` with the X error or the
/// connection's error when no reply came.
template <class ReplyFn, class Cookie>
auto wait_reply(xcb_connection_t* conn, ReplyFn reply_fn, Cookie cookie) -> std::expected<
    Reply<std::remove_pointer_t<std::invoke_result_t<ReplyFn, xcb_connection_t*, Cookie, xcb_generic_error_t**>>>,
    X11Error> {
  xcb_generic_error_t* raw_error = nullptr;
  Reply<std::remove_pointer_t<std::invoke_result_t<ReplyFn, xcb_connection_t*, Cookie, xcb_generic_error_t**>>> reply(
      reply_fn(conn, cookie, &raw_error));
  Reply<xcb_generic_error_t> error(raw_error);
  if (!reply) return std::unexpected(X11Error::reply(reply_failure(conn, error.get())));
  return reply;
}

}  // namespace panekit_x11
