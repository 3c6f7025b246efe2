// The replaced libxcb requests: window creation, ConvertSelection, GetProperty with the X
// protocol's offset, length and delete rules, and GetAtomName.
#include "fake_xcb.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fake_xcb {
namespace {

// A reply or error waiting for its cookie, as malloc'd blocks libxcb's callers free.
struct Pending {
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
};

struct Queue {
  unsigned int sequence = 0;
  std::map<unsigned int, Pending> pending;
  std::uint32_t next_id = 0x00400001;
};

Queue& queue() {
  static Queue q;
  return q;
}

unsigned int enqueue(Pending pending) {
  Queue& q = queue();
  const unsigned int sequence = ++q.sequence;
  q.pending.emplace(sequence, pending);
  return sequence;
}

Pending claim(unsigned int sequence) {
  Queue& q = queue();
  const auto it = q.pending.find(sequence);
  if (it == q.pending.end()) return {};
  const Pending pending = it->second;
  q.pending.erase(it);
  return pending;
}

xcb_generic_error_t* make_error(std::uint8_t code, std::uint32_t resource, std::uint8_t major) {
  auto* error = static_cast<xcb_generic_error_t*>(std::calloc(1, sizeof(xcb_generic_error_t)));
  error->response_type = 0;
  error->error_code = code;
  error->resource_id = resource;
  error->major_code = major;
  return error;
}

constexpr std::uint8_t kBadValue = 2;
constexpr std::uint8_t kBadAtom = 5;
constexpr std::uint8_t kBadWindow = 3;
constexpr std::uint8_t kGetPropertyOpcode = 20;
constexpr std::uint8_t kGetAtomNameOpcode = 17;

// GetProperty as the protocol defines it: with N the value's length in bytes, I = 4 * offset and
// T = N - I, a negative T is BadValue; L = min(T, 4 * length) bytes are returned from I on,
// bytes_after is N - (I + L), and with delete the property goes only when bytes_after is zero.
Pending get_property(Server& s, bool remove, xcb_window_t window, xcb_atom_t name, std::uint32_t offset,
                     std::uint32_t length) {
  if (!s.windows.contains(window)) return {nullptr, make_error(kBadWindow, window, kGetPropertyOpcode)};
  auto* reply = static_cast<xcb_get_property_reply_t*>(std::calloc(1, sizeof(xcb_get_property_reply_t)));
  reply->response_type = 1;
  const auto it = s.properties.find({window, name});
  if (it == s.properties.end()) return {reply, nullptr};  // type None, format 0, nothing after
  const Property& property = it->second;
  const std::uint64_t total = property.bytes.size();
  const std::uint64_t start = std::uint64_t{offset} * 4;
  if (start > total) {
    std::free(reply);
    return {nullptr, make_error(kBadValue, offset, kGetPropertyOpcode)};
  }
  const std::uint64_t count = std::min<std::uint64_t>(total - start, std::uint64_t{length} * 4);
  auto* full = static_cast<xcb_get_property_reply_t*>(std::realloc(reply, sizeof(xcb_get_property_reply_t) + count));
  std::memcpy(full + 1, property.bytes.data() + start, count);
  full->format = property.format;
  full->type = property.type;
  full->bytes_after = static_cast<std::uint32_t>(total - start - count);
  full->value_len = static_cast<std::uint32_t>(count / (property.format / 8));
  full->length = static_cast<std::uint32_t>((count + 3) / 4);
  s.bytes_read += count;
  s.largest_read = std::max(s.largest_read, count);
  if (remove && full->bytes_after == 0) {
    s.properties.erase(it);
  } else if (full->bytes_after > 0 && s.replace_after_partial_read) {
    it->second = std::move(*s.replace_after_partial_read);
    s.replace_after_partial_read.reset();
  }
  return {full, nullptr};
}

}  // namespace

void Server::reset() {
  windows.clear();
  properties.clear();
  converts.clear();
  replace_after_partial_read.reset();
  bytes_read = 0;
  largest_read = 0;
  connection_error = 0;
  for (auto& [sequence, pending] : queue().pending) {
    std::free(pending.reply);
    std::free(pending.error);
  }
  queue().pending.clear();
}

Server& server() {
  static Server s;
  return s;
}

}  // namespace fake_xcb

using fake_xcb::server;

extern "C" {

int xcb_connection_has_error(xcb_connection_t*) { return server().connection_error; }

uint32_t xcb_generate_id(xcb_connection_t*) { return fake_xcb::queue().next_id++; }

xcb_void_cookie_t xcb_create_window(xcb_connection_t*, uint8_t, xcb_window_t wid, xcb_window_t, int16_t, int16_t,
                                    uint16_t, uint16_t, uint16_t, uint16_t, xcb_visualid_t, uint32_t, const void*) {
  server().windows.insert(wid);
  return {++fake_xcb::queue().sequence};
}

xcb_void_cookie_t xcb_destroy_window(xcb_connection_t*, xcb_window_t window) {
  fake_xcb::Server& s = server();
  s.windows.erase(window);
  std::erase_if(s.properties, [window](const auto& entry) { return entry.first.first == window; });
  return {++fake_xcb::queue().sequence};
}

xcb_void_cookie_t xcb_convert_selection(xcb_connection_t*, xcb_window_t requestor, xcb_atom_t selection,
                                        xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t time) {
  server().converts.push_back({requestor, selection, target, property, time});
  return {++fake_xcb::queue().sequence};
}

xcb_get_property_cookie_t xcb_get_property(xcb_connection_t*, uint8_t remove, xcb_window_t window, xcb_atom_t property,
                                           xcb_atom_t, uint32_t long_offset, uint32_t long_length) {
  return {fake_xcb::enqueue(fake_xcb::get_property(server(), remove != 0, window, property, long_offset, long_length))};
}

xcb_get_property_reply_t* xcb_get_property_reply(xcb_connection_t*, xcb_get_property_cookie_t cookie,
                                                 xcb_generic_error_t** error) {
  const fake_xcb::Pending pending = fake_xcb::claim(cookie.sequence);
  if (error != nullptr) {
    *error = pending.error;
  } else {
    std::free(pending.error);
  }
  return static_cast<xcb_get_property_reply_t*>(pending.reply);
}

xcb_get_atom_name_cookie_t xcb_get_atom_name(xcb_connection_t*, xcb_atom_t atom) {
  const auto& lookup = server().atom_name;
  const std::optional<std::string> name = lookup ? lookup(atom) : std::nullopt;
  if (!name)
    return {fake_xcb::enqueue({nullptr, fake_xcb::make_error(fake_xcb::kBadAtom, atom, fake_xcb::kGetAtomNameOpcode)})};
  const std::size_t length = std::min<std::size_t>(name->size(), 0xFFFF);
  auto* reply = static_cast<xcb_get_atom_name_reply_t*>(std::calloc(1, sizeof(xcb_get_atom_name_reply_t) + length));
  reply->response_type = 1;
  reply->name_len = static_cast<std::uint16_t>(length);
  reply->length = static_cast<std::uint32_t>((length + 3) / 4);
  std::memcpy(reply + 1, name->data(), length);
  return {fake_xcb::enqueue({reply, nullptr})};
}

xcb_get_atom_name_reply_t* xcb_get_atom_name_reply(xcb_connection_t*, xcb_get_atom_name_cookie_t cookie,
                                                   xcb_generic_error_t** error) {
  const fake_xcb::Pending pending = fake_xcb::claim(cookie.sequence);
  if (error != nullptr) {
    *error = pending.error;
  } else {
    std::free(pending.error);
  }
  return static_cast<xcb_get_atom_name_reply_t*>(pending.reply);
}

}  // extern "C"
