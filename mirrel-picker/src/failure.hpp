// The picker's general error value and the failure report printed for it.
#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <vector>

#include "panekit_x11/error.hpp"

namespace mirrel_picker {

/// Any layer's error carried up unchanged: its display text and the display texts of its
/// source chain. It adds no text of its own.
class AnyError {
 public:
  template <class E>
  requires requires(const E& e) {
    { e.message() } -> std::convertible_to<std::string>;
    { e.causes() } -> std::convertible_to<std::vector<std::string>>;
  }
  AnyError(const E& e) : message_(e.message()), causes_(e.causes()) {}  // NOLINT: implicit on purpose

  AnyError(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

/// A request to the X server that could not be sent, reported as libxcb's own connection error
/// (the popup's CreateGC and PutImage), without the window layer's "X11 connection error: ".
AnyError unsent_request(const panekit_x11::X11Error& error);

/// "Error: " and the message; then, when there are causes, a blank line, "Caused by:" and the
/// causes (one indented by four spaces, several numbered from 0 in five columns). Ends in "\n".
std::string failure_report(const AnyError& error);

}  // namespace mirrel_picker
