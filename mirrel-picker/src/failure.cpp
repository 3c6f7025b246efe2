// The picker's failure report, and the report of a request the X server could not be sent.
#include "failure.hpp"

#include "mirrel/failure_report.hpp"

namespace mirrel_picker {

AnyError unsent_request(const panekit_x11::X11Error& error) {
  if (const panekit_x11::XcbError* xcb = error.source()) return AnyError(xcb->message(), {});
  return AnyError(error);
}

std::string failure_report(const AnyError& error) { return mirrel::failure_report(error.message(), error.causes()); }

}  // namespace mirrel_picker
