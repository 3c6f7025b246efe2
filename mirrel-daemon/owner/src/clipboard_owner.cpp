// The selection owner: taking ownership at a server time, losing and releasing it, and routing
// the connection's events to the request answerer and the INCR transfers.
#include "mirrel_daemon/owner/clipboard_owner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "mirrel_daemon/log/daemon_log.hpp"
#include "mirrel_daemon/owner/manager_request.hpp"
#include "mirrel_daemon/owner/selection_request.hpp"
#include "mirrel_daemon/owner/served_content.hpp"
#include "mirrel_daemon/owner/transfer_set.hpp"
#include "mirrel_daemon/selection/x11_error.hpp"
#include "owner_state.hpp"
#include "panekit_x11/connection.hpp"
#include "panekit_x11/reply.hpp"

namespace mirrel::daemon {

std::expected<ClipboardOwner, Error> ClipboardOwner::create(std::optional<std::string> display,
                                                            HandOverListener* listener) {
  auto conn = panekit_x11::Connection::connect(display);
  if (!conn) return std::unexpected(from_x11_connect(conn.error(), display));
  auto atoms = SelectionAtoms::create(*conn);
  if (!atoms) return std::unexpected(atoms.error());
  auto window = conn->generate_id();
  if (!window) return std::unexpected(from_x11(window.error()));

  xcb_connection_t* c = conn->conn();
  // An unmapped InputOnly window never shows; PropertyChange brings the timestamps of `take`.
  const std::array<std::uint32_t, 2> values{1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  auto cookie = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, *window, conn->screen().root, -10, -10, 1, 1, 0,
                                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values.data());
  if (panekit_x11::Reply<xcb_generic_error_t> error{xcb_request_check(c, cookie)}) {
    return std::unexpected(from_x11(panekit_x11::X11Error::reply(panekit_x11::XcbError::protocol(*error))));
  }
  // In 4-byte units; with BIG-REQUESTS (enabled by this call) usually 16 MiB; 0 when the
  // connection broke.
  const std::size_t max_request_bytes = std::size_t{xcb_get_maximum_request_length(c)} * 4;
  if (auto failed = panekit_x11::send_failure(c)) return std::unexpected(from_x11(*failed));
  if (max_request_bytes <= owner_parts::request_headroom) {
    return std::unexpected(Error::other(fmt::format("X server accepts requests of {} bytes only", max_request_bytes)));
  }
  return ClipboardOwner(std::make_unique<State>(std::move(*conn), *window, *atoms, max_request_bytes, listener));
}

ClipboardOwner::ClipboardOwner(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClipboardOwner::ClipboardOwner(ClipboardOwner&&) noexcept = default;
ClipboardOwner& ClipboardOwner::operator=(ClipboardOwner&&) noexcept = default;
ClipboardOwner::~ClipboardOwner() = default;

void ClipboardOwner::take(Selection selection, Content content, std::function<void(std::expected<void, Error>)> done) {
  state_->take(selection, std::make_shared<const Content>(std::move(content)), std::move(done));
}
void ClipboardOwner::take(Selection selection, std::shared_ptr<const Content> content,
                          std::function<void(std::expected<void, Error>)> done) {
  state_->take(selection, std::move(content), std::move(done));
}
std::expected<void, Error> ClipboardOwner::take_at(Selection selection, Content content, xcb_timestamp_t time) {
  return state_->take_at(selection, std::make_shared<const Content>(std::move(content)), time);
}
std::expected<void, Error> ClipboardOwner::clear(Selection selection) { return state_->clear(selection); }
bool ClipboardOwner::owns(Selection selection) const { return state_->owns(selection); }
xcb_window_t ClipboardOwner::window() const { return state_->window(); }
std::expected<void, Error> ClipboardOwner::claim_manager() { return state_->claim_manager(); }
void ClipboardOwner::answer_hand_over(const HandOver& request, bool kept) { state_->answer_hand_over(request, kept); }
int ClipboardOwner::fd() const { return state_->fd(); }
std::expected<void, Error> ClipboardOwner::dispatch() { return state_->dispatch(); }
std::optional<Clock::time_point> ClipboardOwner::next_deadline() const { return state_->next_deadline(); }
void ClipboardOwner::on_deadline(Clock::time_point now) { state_->on_deadline(now); }

}  // namespace mirrel::daemon
