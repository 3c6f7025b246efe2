// Display texts, sources and diagnostic forms of the product library's errors.
#include "mirrel/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using mirrel::Error;
using mirrel::ErrorKind;
using mirrel::ForeignError;

namespace {

ForeignError foreign(std::string text) { return ForeignError{"Test", std::move(text), std::nullopt, {}}; }

struct Case {
  Error error;
  ErrorKind kind;
  std::string message;
  bool has_source;
  std::string debug;
};

TEST(Error, EveryKindHasItsDisplayTextSourceAndDiagnosticForm) {
  const Case cases[] = {
      {Error::x11_connect(foreign("no display")), ErrorKind::X11Connect, "failed to connect to X11 display: no display",
       true, "X11Connect(Test(\"no display\"))"},
      {Error::x11_connection(foreign("broken")), ErrorKind::X11Connection, "X11 connection error: broken", true,
       "X11Connection(Test(\"broken\"))"},
      {Error::x11_reply(foreign("BadWindow")), ErrorKind::X11Reply, "X11 reply error: BadWindow", true,
       "X11Reply(Test(\"BadWindow\"))"},
      {Error::x11_reply_or_id(foreign("ids")), ErrorKind::X11ReplyOrId, "X11 reply or ID error: ids", true,
       "X11ReplyOrId(Test(\"ids\"))"},
      {Error::invalid_screen(3), ErrorKind::InvalidScreen, "invalid screen number: 3", false, "InvalidScreen(3)"},
      {Error::atom_not_found("FOO"), ErrorKind::AtomNotFound, "atom not found: FOO", false, "AtomNotFound(\"FOO\")"},
      {Error::selection_conversion_failed(), ErrorKind::SelectionConversionFailed, "selection conversion failed", false,
       "SelectionConversionFailed"},
      {Error::selection_timeout(), ErrorKind::SelectionTimeout, "selection timeout", false, "SelectionTimeout"},
      {Error::unsupported_target("BMP"), ErrorKind::UnsupportedTarget, "unsupported target: BMP", false,
       "UnsupportedTarget(\"BMP\")"},
      {Error::invalid_image_data(), ErrorKind::InvalidImageData, "invalid image data", false, "InvalidImageData"},
      {Error::image(foreign("bad png")), ErrorKind::Image, "image error: bad png", true, "Image(Test(\"bad png\"))"},
      {Error::json(foreign("x at line 1 column 2")), ErrorKind::Json, "JSON error: x at line 1 column 2", true,
       "Json(Test(\"x at line 1 column 2\"))"},
      {Error::toml_parse(foreign("bad key")), ErrorKind::TomlParse, "TOML parse error: bad key", true,
       "TomlParse(Test(\"bad key\"))"},
      {Error::regex(foreign("unclosed")), ErrorKind::Regex, "regex error: unclosed", true, "Regex(Test(\"unclosed\"))"},
      {Error::ipc("boom"), ErrorKind::Ipc, "IPC error: boom", false, "Ipc(\"boom\")"},
      {Error::daemon_not_running(), ErrorKind::DaemonNotRunning, "daemon not running", false, "DaemonNotRunning"},
      {Error::entry_not_found(42), ErrorKind::EntryNotFound, "entry not found: 42", false, "EntryNotFound(42)"},
      {Error::config("bad"), ErrorKind::Config, "configuration error: bad", false, "Config(\"bad\")"},
      {Error::other("just this"), ErrorKind::Other, "just this", false, "Other(\"just this\")"},
      {Error::other(""), ErrorKind::Other, "", false, "Other(\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.debug;
    EXPECT_EQ(c.error.message(), c.message) << c.debug;
    EXPECT_EQ(c.error.source() != nullptr, c.has_source) << c.debug;
    EXPECT_EQ(c.error.causes().size(), c.has_source ? 1u : 0u) << c.debug;
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(Error, IoWrapsTheOperatingSystemErrorAsItsSource) {
  const Error e = Error::io(ForeignError::os(ECONNREFUSED));
  EXPECT_EQ(e.message(), std::string("IO error: ") + std::strerror(ECONNREFUSED));
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->code, std::error_code(ECONNREFUSED, std::system_category()));
  EXPECT_EQ(e.causes(), std::vector<std::string>{std::strerror(ECONNREFUSED)});
}

TEST(Error, TheCauseChainContinuesThroughTheWrappedErrorsOwnSources) {
  ForeignError inner{"Xcb", "outer text", std::nullopt, {"deeper", "deepest"}};
  const Error e = Error::x11_connection(inner);
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"outer text", "deeper", "deepest"}));
}

TEST(Error, WriteZeroDisplaysItsFixedText) {
  EXPECT_EQ(Error::io(ForeignError::write_zero()).message(), "IO error: write zero");
}

}  // namespace
