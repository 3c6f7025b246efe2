// A private Xorg server on the dummy video driver, for tests that need several RandR outputs.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

#include "test_support/temp_dir.hpp"

namespace test_support {

class XorgDummy {
 public:
  /// Whether Xorg and its dummy driver are installed; tests skip when they are not.
  static bool available();

  /// Starts `Xorg -displayfd` on the dummy driver (outputs DUMMY0 to DUMMY15, only DUMMY0 lit at
  /// start, automatic input devices and GLX off) and waits until it announces its display number.
  static std::expected<XorgDummy, std::string> start();

  XorgDummy(XorgDummy&& other) noexcept;
  XorgDummy& operator=(XorgDummy&& other) noexcept;
  XorgDummy(const XorgDummy&) = delete;
  XorgDummy& operator=(const XorgDummy&) = delete;
  ~XorgDummy();

  /// The display name, e.g. ":3".
  const std::string& display() const { return display_; }

 private:
  XorgDummy(pid_t pid, std::string display, std::unique_ptr<TempDir> dir)
      : pid_(pid), display_(std::move(display)), dir_(std::move(dir)) {}
  void stop() noexcept;

  pid_t pid_ = -1;
  std::string display_;
  std::unique_ptr<TempDir> dir_;  // configuration and log, removed after the server stopped
};

}  // namespace test_support
