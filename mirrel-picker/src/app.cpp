// Start-up of the application object.
#include "app.hpp"

#include "delete_and_reload.hpp"
#include "mirrel/ipc/client.hpp"
#include "panekit_render/fonts.hpp"
#include "popup_startup.hpp"
#include "timing.hpp"

namespace mirrel_picker {

namespace {

// The most entries the picker lists.
constexpr std::uint64_t kHistoryLimit = 100;

}  // namespace

std::expected<App, AnyError> App::create() {
  // Stage 1, data: the history is fetched before any window exists, so a missing daemon ends
  // the picker without showing anything.
  timing::mark("start");
  auto [config, picker] = mirrel::config::load_picker_config();
  timing::mark("configuration loaded");
  std::optional<HistorySearch> search;
  if (picker.search == mirrel::config::PickerSearch::History) search.emplace(config.socket_path());
  auto items = fetch_history(config);
  if (!items) return std::unexpected(items.error());
  timing::mark("history fetched");
  // The font configuration loads on pango's own thread while the X connection and the window
  // are made, rather than inside the first frame. Not before the history has come: with the
  // daemon down, fontconfig must not run (and add its own lines beside the report).
  panekit_render::warm_up_fonts();

  // Stage 2, the popup; the focus before it only when it is to be given back.
  std::optional<xcb_window_t> previous_focus;
  auto popup = open_popup(picker.paste_on_select ? &previous_focus : nullptr);
  if (!popup) return std::unexpected(popup.error());
  App app(std::move(config), std::move(search), std::move(*items), std::move(*popup));
  if (picker.paste_on_select) app.paste_ = Paste{PasteSettings::from(picker), previous_focus};
  if (picker.thumbnails) app.pictures_.emplace(app.config_.socket_path());
  return app;
}

std::expected<std::vector<ClipboardItem>, AnyError> App::fetch_history(const mirrel::config::Config& config) {
  // The entries are read from the reply text itself, where a repeated field is still seen.
  auto reply = mirrel::ipc::client::send_history_blocking(config.socket_path(), kHistoryLimit);
  if (!reply) return std::unexpected(AnyError(reply.error()));
  return items_from_history_reply(std::move(*reply));
}

}  // namespace mirrel_picker
