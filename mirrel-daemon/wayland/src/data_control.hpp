// The two data-control protocols behind one face: they share their requests, events and argument
// types in the same order, so the same wire calls serve both; only the interfaces differ.
#pragma once

#include <wayland-client-core.h>

#include <cstdint>
#include <string_view>

namespace mirrel::daemon::wayland {

struct DataControl {
  std::string_view name;  // the manager's global name
  std::uint32_t max_version;
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
};

/// `zwlr_data_control_manager_v1` (version 2 brings PRIMARY) and `ext_data_control_manager_v1`.
const DataControl& wlr_data_control();
const DataControl& ext_data_control();

// Request opcodes, the same in both protocols.
namespace op {
constexpr std::uint32_t manager_create_data_source = 0;
constexpr std::uint32_t manager_get_data_device = 1;
constexpr std::uint32_t manager_destroy = 2;
constexpr std::uint32_t device_set_selection = 0;
constexpr std::uint32_t device_destroy = 1;
constexpr std::uint32_t device_set_primary_selection = 2;
constexpr std::uint32_t source_offer = 0;
constexpr std::uint32_t source_destroy = 1;
constexpr std::uint32_t offer_receive = 0;
constexpr std::uint32_t offer_destroy = 1;
}  // namespace op

// Event listeners, laid out as the generated ones are (one function per event, in order).
struct DeviceListener {
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*finished)(void* data, wl_proxy* device);
  void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct SourceListener {
  void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
  void (*cancelled)(void* data, wl_proxy* source);
};
struct OfferListener {
  void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};

}  // namespace mirrel::daemon::wayland
