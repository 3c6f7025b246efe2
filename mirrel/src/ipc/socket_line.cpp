// The daemon socket's address and the reply line's clean-up, shared by both clients.
#include "socket_line.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstddef>
#include <cstring>

#include "base/utf8.hpp"

namespace mirrel::ipc::client {
namespace {

// The longest name sun_path holds with room for the terminating NUL (108 bytes on Linux).
constexpr std::size_t kMaxPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// The start of the last code point of non-empty valid UTF-8 text.
std::size_t last_code_point_start(std::string_view text) { return base::utf8::cut_at_character(text, text.size() - 1); }

}  // namespace

std::optional<Address> make_address(std::string_view bytes) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  if (!bytes.empty() && bytes[0] == '\0') {
    // Linux abstract socket: the name is the bytes after the leading NUL, taken as they are.
    const auto name = bytes.substr(1);
    if (name.size() > kMaxPathBytes) return std::nullopt;
    std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
  }
  if (bytes.size() > kMaxPathBytes || bytes.find('\0') != std::string_view::npos) return std::nullopt;
  std::memcpy(a.addr.sun_path, bytes.data(), bytes.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size() + 1);
  return a;
}

// Only the ends are decoded: a history reply runs to tens of kilobytes and is read on the
// picker's way to its first frame.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const auto d = base::utf8::decode(text);
    if (!d || !base::utf8::is_white_space(d->code_point)) break;
    text.remove_prefix(d->length);
  }
  while (!text.empty()) {
    const std::size_t start = last_code_point_start(text);
    const auto d = base::utf8::decode(text.substr(start));
    if (!d || !base::utf8::is_white_space(d->code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

Error timed_out(std::string_view what) {
  return Error::io(ForeignError::timed_out(fmt::format("timed out waiting for the daemon {}", what)));
}

// For a stream socket the credentials are the listener's as of its listen(), fixed by the
// kernel: the peer cannot pass them off as anyone else's.
bool peer_is_own_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  return peer.uid == ::geteuid();
}

}  // namespace mirrel::ipc::client
