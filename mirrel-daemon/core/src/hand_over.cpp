// Programs handing their clipboard over as they exit (SAVE_TARGETS of CLIPBOARD_MANAGER): the
// content is converted from them, recorded and owned by the daemon before they are answered.
#include "mirrel_daemon/core/daemon_core.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"

namespace mirrel::daemon {
namespace {

constexpr std::string_view log_target = "mirrel::daemon::hand_over";

// Programs wait a few seconds for the answer before exiting anyway; the conversion is given up
// before that, so they are always answered.
constexpr std::chrono::milliseconds hand_over_limit{3000};
// Each hand-over is a program blocked in its exit; more at once than this is an attack.
constexpr std::size_t max_hand_overs = 8;

}  // namespace

void DaemonCore::on_hand_over(HandOver request) {
  if (owner_->owns(Selection::Clipboard)) {
    // The clipboard is the daemon's already: it outlives the program as it is.
    owner_->answer_hand_over(request, true);
    return;
  }
  if (hand_overs_ >= max_hand_overs) {
    log_warn(log_target, "too many programs handing their clipboard over at once; refused one");
    owner_->answer_hand_over(request, false);
    return;
  }
  ++hand_overs_;
  std::vector<xcb_atom_t> targets = request.targets;
  const xcb_timestamp_t time = request.time;
  monitor_->save_clipboard(time, std::move(targets), hand_over_limit,
                          [this, request = std::move(request)](std::expected<Capture, Error> capture) {
                            keep_handed_over(request, std::move(capture));
                          });
}

void DaemonCore::keep_handed_over(const HandOver& request, std::expected<Capture, Error> capture) {
  const auto answer = [this, request](bool kept) {
    --hand_overs_;
    owner_->answer_hand_over(request, kept);
  };
  if (!capture) {
    log_debug(log_target, fmt::format("a closing program's clipboard not kept: {}", capture.error().message()));
    return answer(false);
  }
  const auto id = accept(*capture);
  if (!id) return answer(false);
  // The program is answered only once the daemon serves the content: it may exit at once.
  owner_->take(Selection::Clipboard, std::move(capture->content), [answer, id = *id](std::expected<void, Error> taken) {
    if (!taken) {
      log_warn(log_target, fmt::format("could not keep a closing program's clipboard: {}", taken.error().message()));
      return answer(false);
    }
    log_debug(log_target, fmt::format("kept entry {} handed over by a closing program", id));
    answer(true);
  });
}

}  // namespace mirrel::daemon
