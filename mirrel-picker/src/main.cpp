// Process entry: logging, start-up, the input loop, and the failure report with exit status 1.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

#include "app.hpp"
#include "failure.hpp"
#include "logging.hpp"

namespace {

std::expected<void, mirrel_picker::AnyError> run_picker() {
  auto app = mirrel_picker::App::create();
  if (!app) return std::unexpected(app.error());
  return app->run();
  // The App is released here, before main reports anything.
}

int report(const mirrel_picker::AnyError& error) {
  const std::string text = mirrel_picker::failure_report(error);
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

}  // namespace

int main() {
  // A daemon that closes its end while we write must give EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    mirrel_picker::logging::install();
    auto result = run_picker();
    if (!result) return report(result.error());
    return 0;
  } catch (const std::bad_alloc&) {
    return report(mirrel_picker::AnyError("out of memory", {}));
  } catch (const std::exception& e) {
    return report(mirrel_picker::AnyError(e.what(), {}));
  }
}
