// Start-up of the application object.
#include "app.hpp"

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

  // Stage 2, the popup.
  auto popup = open_popup();
  if (!popup) return std::unexpected(popup.error());
  return App(std::move(config), std::move(search), std::move(*items), std::move(*popup));
}

std::expected<std::vector<ClipboardItem>, AnyError> App::fetch_history(const mirrel::config::Config& config) {
  // The entries are read from the reply text itself, where a repeated field is still seen.
  auto reply = mirrel::ipc::client::send_history_blocking(config.socket_path(), kHistoryLimit);
  if (!reply) return std::unexpected(AnyError(reply.error()));
  // A refusal is not a failure of the picker: it shows an empty list and ignores the reason.
  if (!reply->success || !reply->entries) return std::vector<ClipboardItem>{};
  auto& entries = *reply->entries;
  // The JSON reader's own message is the report; no product error kind wraps it.
  if (!entries) return std::unexpected(AnyError(std::move(entries.error().description), {}));
  std::vector<ClipboardItem> items;
  items.reserve(entries->size());
  for (const auto& entry : *entries) items.push_back(ClipboardItem::from_entry(entry));
  return items;
}

}  // namespace mirrel_picker
