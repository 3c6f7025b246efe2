// The floor for the latency harness: the least an X client must do to show a 600x420 popup frame.
// It maps a depth-32 override-redirect window, grabs the keyboard and sends one PutImage frame;
// every key press sends a changed frame, Escape exits. With --pango it lays out and draws one line
// of text with pango before each frame, the least text work a picker frame can contain.
#include <cairo.h>

#include <pango/pangocairo.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kWidth = 600;
constexpr std::uint16_t kHeight = 420;
constexpr xcb_keycode_t kEscapeKeycode = 9;  // the US layout of Xvfb and evdev

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_visualid_t argb_visual(const xcb_screen_t* screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data->visual_id;
    }
  }
  return XCB_NONE;
}

// Fills the frame: a dark background and one lighter band whose place follows the key count, so
// every frame differs from the one before.
void paint(std::vector<std::uint32_t>& pixels, unsigned frame) {
  std::fill(pixels.begin(), pixels.end(), 0xff1e1e2eU);
  const unsigned top = 54 + (frame % 10) * 30;
  for (unsigned y = top; y < top + 30 && y < kHeight; ++y) {
    for (unsigned x = 12; x < kWidth - 12U; ++x) pixels[y * kWidth + x] = 0xff45475aU;
  }
}

// Lays out one line with pango on a cairo surface over the pixels and draws it.
void draw_text_line(std::vector<std::uint32_t>& pixels, unsigned frame) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                 CAIRO_FORMAT_ARGB32, kWidth, kHeight, kWidth * 4);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("sans-serif 13");
  pango_layout_set_font_description(layout, font);
  const std::string text = "Search: " + std::string(frame % 20, 'a');
  pango_layout_set_text(layout, text.c_str(), -1);
  cairo_set_source_rgba(cr, 0.8, 0.84, 0.96, 1.0);
  cairo_move_to(cr, 20, 18);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_pango = argc > 1 && std::strcmp(argv[1], "--pango") == 0;
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) {
    std::fputs("floor-frame: cannot connect\n", stderr);
    xcb_disconnect(conn);
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_visualid_t visual = argb_visual(screen);
  if (visual == XCB_NONE) {
    std::fputs("floor-frame: no 32-bit visual\n", stderr);
    xcb_disconnect(conn);
    return 1;
  }
  const xcb_colormap_t colormap = xcb_generate_id(conn);
  xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
  const xcb_window_t window = xcb_generate_id(conn);
  // A depth-32 window needs a border pixel and a colormap of its own visual.
  const std::uint32_t values[] = {0, 0, 1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE, colormap};
  xcb_create_window(
      conn, 32, window, screen->root, (screen->width_in_pixels - kWidth) / 2, (screen->height_in_pixels - kHeight) / 3,
      kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
      XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
      values);
  xcb_map_window(conn, window);
  const xcb_gcontext_t gc = xcb_generate_id(conn);
  xcb_create_gc(conn, gc, window, 0, nullptr);
  Reply<xcb_grab_keyboard_reply_t> grab(xcb_grab_keyboard_reply(
      conn, xcb_grab_keyboard(conn, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));

  std::vector<std::uint32_t> pixels(std::size_t{kWidth} * kHeight);
  unsigned frame = 0;
  auto present = [&] {
    paint(pixels, frame);
    if (with_pango) draw_text_line(pixels, frame);
    xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kWidth, kHeight, 0, 0, 0, 32,
                  static_cast<std::uint32_t>(pixels.size() * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
    xcb_flush(conn);
    ++frame;
  };
  present();

  int status = 0;
  for (;;) {
    Reply<xcb_generic_event_t> event(xcb_wait_for_event(conn));
    if (!event) {
      status = 1;
      break;
    }
    const auto type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      if (reinterpret_cast<xcb_key_press_event_t*>(event.get())->detail == kEscapeKeycode) break;
      present();
    }
  }
  xcb_free_gc(conn, gc);
  xcb_destroy_window(conn, window);
  xcb_free_colormap(conn, colormap);
  xcb_disconnect(conn);
  return status;
}
