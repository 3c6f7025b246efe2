// Start-up of the application object.
#include "app.hpp"

namespace mirrel_picker {

std::expected<App, AnyError> App::create() {
  auto config = mirrel::config::Config::load_default();
  return App(std::move(config));
}

std::expected<void, AnyError> App::run() { return {}; }

}  // namespace mirrel_picker
