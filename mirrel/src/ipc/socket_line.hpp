// What both ways of talking to the daemon share: the socket's address and the reply line's
// clean-up. Inside the library only.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

#include "mirrel/error.hpp"

namespace mirrel::ipc::client {

/// A Unix-domain socket address with its length.
struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

/// The address for the path's bytes (a leading NUL names an abstract socket); nothing when the
/// name does not fit or holds a NUL.
std::optional<Address> make_address(std::string_view bytes);

/// Valid UTF-8 text without the Unicode White_Space at both ends.
std::string_view trim(std::string_view text);

/// The `Io` error of a wait that ran out: "timed out waiting for the daemon " and `what`.
Error timed_out(std::string_view what);

/// True when the listener at the other end of the connected socket `fd` runs as this user.
bool peer_is_own_user(int fd);

}  // namespace mirrel::ipc::client
