// The failure report's layout with zero, one and several causes.
#include "failure.hpp"

#include <gtest/gtest.h>

#include "mirrel/error.hpp"

using mirrel_picker::AnyError;
using mirrel_picker::failure_report;

namespace {

struct Case {
  const char* name;
  AnyError error;
  const char* report;
};

TEST(FailureReport, ShowsTheMessageThenTheCauses) {
  const Case cases[] = {
      {"no causes", AnyError("daemon not running", {}), "Error: daemon not running\n"},
      {"one cause", AnyError("failed to connect to X11 display", {"cannot open display"}),
       "Error: failed to connect to X11 display\n\nCaused by:\n    cannot open display\n"},
      {"one multi-line cause", AnyError("top", {"first\nsecond"}), "Error: top\n\nCaused by:\n    first\n    second\n"},
      {"several causes", AnyError("top", {"a", "b", "c\nd"}),
       "Error: top\n\nCaused by:\n    0: a\n    1: b\n    2: c\n       d\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_report(c.error), c.report) << c.name;
}

TEST(FailureReport, CarriesAProductErrorWithItsSourceChainUnchanged) {
  const mirrel::Error e = mirrel::Error::io(mirrel::ForeignError::write_zero());
  EXPECT_EQ(failure_report(AnyError(e)), "Error: IO error: write zero\n\nCaused by:\n    write zero\n");
  EXPECT_EQ(failure_report(AnyError(mirrel::Error::daemon_not_running())), "Error: daemon not running\n");
}

// CreateGC and PutImage that cannot be sent report libxcb's own connection error, not the window
// layer's wrapper around it; other window-layer errors pass unchanged.
TEST(FailureReport, AnUnsentRequestIsLibxcbsOwnConnectionError) {
  using panekit_x11::X11Error;
  using panekit_x11::XcbError;
  EXPECT_EQ(failure_report(mirrel_picker::unsent_request(X11Error::connection(XcbError::connection(XCB_CONN_ERROR)))),
            "Error: socket, pipe or other stream error\n");
  EXPECT_EQ(failure_report(mirrel_picker::unsent_request(X11Error::keyboard_grab_failed())),
            "Error: failed to grab keyboard\n");
}

}  // namespace
