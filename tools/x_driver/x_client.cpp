// Window lookup by WM_CLASS, XTest typing, GetImage captures and PNG output.
#include "x_client.hpp"

#include <cairo.h>

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace x_driver {
namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

// (keycode, needs shift) for a printable ASCII character on the US layout.
std::optional<std::pair<std::uint8_t, bool>> us_key(char c) {
  static constexpr std::string_view row_digits = "1234567890-=", row_digits_shift = "!@#$%^&*()_+";
  static constexpr std::string_view row_q = "qwertyuiop[]", row_q_shift = "QWERTYUIOP{}";
  static constexpr std::string_view row_a = "asdfghjkl;'`", row_a_shift = "ASDFGHJKL:\"~";
  static constexpr std::string_view row_z = "\\zxcvbnm,./", row_z_shift = "|ZXCVBNM<>?";
  struct Row {
    std::string_view plain, shifted;
    std::uint8_t first;
  };
  static constexpr Row rows[] = {
      {row_digits, row_digits_shift, 10}, {row_q, row_q_shift, 24}, {row_a, row_a_shift, 38}, {row_z, row_z_shift, 51}};
  if (c == ' ') return std::pair<std::uint8_t, bool>{65, false};
  for (const auto& row : rows) {
    if (auto i = row.plain.find(c); i != std::string_view::npos) return std::pair{std::uint8_t(row.first + i), false};
    if (auto i = row.shifted.find(c); i != std::string_view::npos) return std::pair{std::uint8_t(row.first + i), true};
  }
  return std::nullopt;
}

}  // namespace

XClient::XClient(const std::string& display) {
  conn_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(conn_) == 0) screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
}

XClient::~XClient() { xcb_disconnect(conn_); }

bool XClient::ok() const { return screen_ != nullptr && xcb_connection_has_error(conn_) == 0; }

xcb_window_t XClient::root() const { return screen_->root; }

std::optional<xcb_window_t> XClient::find_window(std::string_view instance) {
  auto tree = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, screen_->root), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    auto attrs = own(xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, children[i]), nullptr));
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    auto prop = own(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!prop) continue;
    const auto* value = static_cast<const char*>(xcb_get_property_value(prop.get()));
    const std::string_view text(value, static_cast<std::size_t>(xcb_get_property_value_length(prop.get())));
    if (text.substr(0, text.find('\0')) == instance) return children[i];
  }
  return std::nullopt;
}

std::optional<xcb_window_t> XClient::wait_for_window(std::string_view instance, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = find_window(instance)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<Image> XClient::capture(xcb_window_t window) {
  auto geometry = own(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
  if (!geometry) return std::nullopt;
  auto image = own(xcb_get_image_reply(
      conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
      nullptr));
  if (!image) return std::nullopt;
  Image out;
  out.width = geometry->width;
  out.height = geometry->height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
  if (length < out.pixels.size() * 4) return std::nullopt;
  std::memcpy(out.pixels.data(), xcb_get_image_data(image.get()), out.pixels.size() * 4);
  return out;
}

std::optional<Image> XClient::wait_for_frame(xcb_window_t window, const std::function<bool(const Image&)>& ready,
                                             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Image> last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = capture(window);
    if (last && ready(*last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return last;
}

void XClient::tap(std::uint8_t code) {
  xcb_test_fake_input(conn_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(conn_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void XClient::type(std::string_view text) {
  for (char c : text) {
    auto key = us_key(c);
    if (!key) continue;
    if (key->second) xcb_test_fake_input(conn_, XCB_KEY_PRESS, keycode::shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(conn_, XCB_KEY_PRESS, key->first, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(conn_, XCB_KEY_RELEASE, key->first, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    if (key->second) xcb_test_fake_input(conn_, XCB_KEY_RELEASE, keycode::shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  sync();
}

void XClient::sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

bool XClient::grab_keyboard() {
  auto reply = own(xcb_grab_keyboard_reply(
      conn_, xcb_grab_keyboard(conn_, 0, screen_->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr));
  return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

void XClient::ungrab_keyboard() {
  xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
  sync();
}

void XClient::send_delete_window(xcb_window_t window) {
  auto intern = [&](std::string_view name) {
    auto reply = own(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_NONE};
  };
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = intern("WM_PROTOCOLS");
  message.data.data32[0] = intern("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  sync();
}

bool XClient::save_png(const Image& image, const std::string& path) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(image.width), static_cast<int>(image.height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (std::uint32_t x = 0; x < image.width; ++x) row[x] = image.rgb(static_cast<int>(x), static_cast<int>(y));
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace x_driver
