// A Wayland program for the tests that copies data under several types at once, which wl-copy
// cannot: it takes CLIPBOARD through the data-control protocol, offering each TYPE with its DATA,
// prints "ready" once the compositor has it, serves every paste, and exits when another program
// copies.
// Usage: mirrel_wayland_offer TYPE DATA [TYPE DATA]...
#include <unistd.h>

#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "data_control.hpp"

namespace {

namespace wl = mirrel::daemon::wayland;

struct Globals {
  std::uint32_t seat = 0;
  std::uint32_t manager = 0;
};

std::map<std::string, std::string> offered;
bool cancelled = false;

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, "wl_seat") == 0 && globals->seat == 0) globals->seat = name;
  if (wl::wlr_data_control().name == interface) globals->manager = name;
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

void on_send(void*, wl_proxy*, const char* mime_type, std::int32_t fd) {
  if (auto found = offered.find(mime_type); found != offered.end()) {
    const std::string& bytes = found->second;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
  }
  ::close(fd);
}
void on_cancelled(void*, wl_proxy*) { cancelled = true; }

}  // namespace

int main(int argc, char** argv) {
  // Types hold '=' and ';' themselves: each comes with its data as the next argument.
  if (argc < 3 || argc % 2 == 0) return 2;
  for (int i = 1; i + 1 < argc; i += 2) offered[argv[i]] = argv[i + 1];
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no Wayland compositor\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  static const wl_registry_listener listener{&on_global, &on_global_remove};
  wl_registry_add_listener(registry, &listener, &globals);
  wl_display_roundtrip(display);
  if (globals.seat == 0 || globals.manager == 0) {
    std::fprintf(stderr, "the compositor has no seat or no zwlr_data_control_manager_v1\n");
    return 1;
  }
  auto* seat = static_cast<wl_proxy*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1));
  auto* manager =
      static_cast<wl_proxy*>(wl_registry_bind(registry, globals.manager, wl::wlr_data_control().manager, 1));
  wl_proxy* device = wl_proxy_marshal_flags(manager, wl::op::manager_get_data_device, wl::wlr_data_control().device, 1,
                                            0, nullptr, seat);
  // The device's events are not needed: offers it announces are left to the compositor.
  wl_proxy* source =
      wl_proxy_marshal_flags(manager, wl::op::manager_create_data_source, wl::wlr_data_control().source, 1, 0, nullptr);
  static const wl::SourceListener source_listener{&on_send, &on_cancelled};
  wl_proxy_add_listener(source, reinterpret_cast<void (**)(void)>(const_cast<wl::SourceListener*>(&source_listener)),
                        nullptr);
  for (const auto& [type, bytes] : offered) {
    wl_proxy_marshal_flags(source, wl::op::source_offer, nullptr, 1, 0, type.c_str());
  }
  wl_proxy_marshal_flags(device, wl::op::device_set_selection, nullptr, 1, 0, source);
  wl_display_roundtrip(display);
  std::printf("ready\n");
  std::fflush(stdout);
  while (!cancelled && wl_display_dispatch(display) >= 0) {}
  wl_display_disconnect(display);
  return 0;
}
