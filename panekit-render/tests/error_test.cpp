// Display texts, sources and diagnostic forms of the rendering layer's errors.
#include "panekit_render/error.hpp"

#include <gtest/gtest.h>

#include "panekit_x11/error.hpp"

using panekit_render::RenderError;
using panekit_render::RenderErrorKind;
using panekit_render::WrappedError;
using panekit_x11::X11Error;
using panekit_x11::XcbError;

namespace {

struct Case {
  RenderError error;
  RenderErrorKind kind;
  std::string message;
  std::vector<std::string> causes;
  std::string debug;
};

TEST(RenderError, EveryVariantHasItsDisplayTextCausesAndDiagnosticForm) {
  const X11Error x11 = X11Error::connection(XcbError::connection(XCB_CONN_ERROR));
  const std::string xcb_text = XcbError::connection(XCB_CONN_ERROR).message();
  const Case cases[] = {
      {RenderError::cairo(CAIRO_STATUS_NO_MEMORY),
       RenderErrorKind::Cairo,
       std::string("cairo error: ") + cairo_status_to_string(CAIRO_STATUS_NO_MEMORY),
       {cairo_status_to_string(CAIRO_STATUS_NO_MEMORY)},
       "Cairo(CAIRO_STATUS_NO_MEMORY)"},
      {RenderError::surface_creation_failed(),
       RenderErrorKind::SurfaceCreationFailed,
       "failed to create surface",
       {},
       "SurfaceCreationFailed"},
      {RenderError::context_creation_failed(),
       RenderErrorKind::ContextCreationFailed,
       "failed to create context",
       {},
       "ContextCreationFailed"},
      {RenderError::x11(x11),
       RenderErrorKind::X11,
       "X11 error: X11 connection error: " + xcb_text,
       {"X11 connection error: " + xcb_text, xcb_text},
       "X11(" + x11.debug() + ")"},
      {RenderError::x11(X11Error::no_screens()),
       RenderErrorKind::X11,
       "X11 error: no screens available",
       {"no screens available"},
       "X11(NoScreens)"},
      {RenderError::invalid_font("Sans 0x"),
       RenderErrorKind::InvalidFont,
       "invalid font specification: Sans 0x",
       {},
       "InvalidFont(\"Sans 0x\")"},
      {RenderError::pango(), RenderErrorKind::Pango, "pango error", {}, "Pango"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.debug;
    EXPECT_EQ(c.error.message(), c.message) << c.debug;
    EXPECT_EQ(c.error.causes(), c.causes) << c.debug;
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(RenderError, CarriesTheCairoStatusAndTheWrappedX11Error) {
  const RenderError cairo = RenderError::cairo(CAIRO_STATUS_INVALID_SIZE);
  ASSERT_NE(cairo.cairo_status(), nullptr);
  EXPECT_EQ(*cairo.cairo_status(), CAIRO_STATUS_INVALID_SIZE);
  EXPECT_EQ(cairo.x11_source(), nullptr);

  const RenderError x11 = RenderError::x11(X11Error::keyboard_grab_failed());
  ASSERT_NE(x11.x11_source(), nullptr);
  const X11Error grab = X11Error::keyboard_grab_failed();
  EXPECT_EQ(*x11.x11_source(), (WrappedError{grab.message(), grab.causes(), grab.debug()}));
  EXPECT_EQ(x11.cairo_status(), nullptr);
}

TEST(RenderError, AStatusUnknownToTheNameTableIsShownByNumber) {
  EXPECT_EQ(panekit_render::cairo_status_name(static_cast<cairo_status_t>(9999)), "cairo status 9999");
}

}  // namespace
