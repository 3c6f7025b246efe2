// The interfaces wayland-scanner generated from the descriptions in protocol/.
#include "data_control.hpp"

extern "C" {
extern const wl_interface zwlr_data_control_manager_v1_interface;
extern const wl_interface zwlr_data_control_device_v1_interface;
extern const wl_interface zwlr_data_control_source_v1_interface;
extern const wl_interface zwlr_data_control_offer_v1_interface;
extern const wl_interface ext_data_control_manager_v1_interface;
extern const wl_interface ext_data_control_device_v1_interface;
extern const wl_interface ext_data_control_source_v1_interface;
extern const wl_interface ext_data_control_offer_v1_interface;
}

namespace mirrel::daemon::wayland {

const DataControl& wlr_data_control() {
  static const DataControl wlr{"zwlr_data_control_manager_v1",          2,
                               &zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                               &zwlr_data_control_source_v1_interface,  &zwlr_data_control_offer_v1_interface};
  return wlr;
}

const DataControl& ext_data_control() {
  static const DataControl ext{"ext_data_control_manager_v1",          1,
                               &ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                               &ext_data_control_source_v1_interface,  &ext_data_control_offer_v1_interface};
  return ext;
}

}  // namespace mirrel::daemon::wayland
