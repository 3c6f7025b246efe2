// The input loop: polls X events, applies the key table, redraws, and sends the daemon requests.
#include <poll.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <thread>

#include "app.hpp"
#include "base/log.hpp"
#include "mirrel/ipc/client.hpp"
#include "panekit_x11/event_loop.hpp"
#include "panekit_x11/server_keymap.hpp"
#include "timing.hpp"

namespace mirrel_picker {
namespace {

using panekit_x11::Key;
namespace protocol = mirrel::ipc::protocol;

// Far more keys than anyone types while the daemon deletes; a flood beyond it is dropped.
constexpr std::size_t kMaxWaitingKeys = 256;
// The paste after a choice: every answer of the X server is awaited this long at most.
constexpr std::chrono::milliseconds kPasteBudget{1000};
constexpr std::string_view kPasteLogTarget = "mirrel_picker::paste";

}  // namespace

std::expected<void, AnyError> App::render() {
  const FrameContent frame = frame_content(list_);
  // The rows drawn now are the ones whose pictures are wanted; they are asked for between frames.
  if (pictures_) pictures_->want(frame.rows);
  popup_.use_pictures(pictures_ ? &*pictures_ : nullptr);
  return popup_.render(frame.query, frame.cursor, frame.rows, frame.selected_row, frame.total);
}

bool App::pump_deletes() {
  auto done = deletes_.pump();
  if (!done) return false;
  // A failed reload leaves the old list and selection.
  if (done->reloaded) list_.replace_items(std::move(*done->reloaded));
  // The reload showed the loaded entries that match; the history's may have changed too.
  if (search_) search_->want(list_.query());
  // The keys that waited, in order, until one starts the next deletion or ends the popup.
  std::size_t used = 0;
  while (used < waiting_keys_.size() && !deletes_.busy() && !should_quit_) handle_key(waiting_keys_[used++]);
  waiting_keys_.erase(waiting_keys_.begin(), waiting_keys_.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

void App::take_key(const Key& key) {
  if (key.kind == Key::Kind::Escape) {
    should_quit_ = true;
    return;
  }
  if (deletes_.busy() || !waiting_keys_.empty()) {
    if (waiting_keys_.size() < kMaxWaitingKeys) waiting_keys_.push_back(key);
    return;
  }
  handle_key(key);
}

bool App::pump_search() {
  if (!search_) return false;
  auto results = search_->pump();
  if (!results) return false;
  list_.show_results(std::move(*results));
  return true;
}

bool App::pump_pictures() { return pictures_ && pictures_->pump(); }

void App::wait_for_input(const panekit_x11::Connection& conn, std::chrono::nanoseconds timeout) const {
  const auto searching = search_ ? search_->waiting() : std::nullopt;
  const auto deleting = deletes_.waiting();
  const auto picturing = pictures_ ? pictures_->waiting() : std::nullopt;
  if (!searching && !deleting && !picturing) {
    (void)conn.wait_readable(timeout);
    return;
  }
  // Rounded up as the X connection's own wait does, so a short wait still sleeps.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  const int bounded = static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
  std::array<pollfd, 4> fds{};
  std::size_t count = 0;
  fds[count++] = {conn.fd(), POLLIN, 0};
  if (searching) fds[count++] = *searching;
  if (deleting) fds[count++] = *deleting;
  if (picturing) fds[count++] = *picturing;
  (void)::poll(fds.data(), count, bounded);
}

void App::handle_key(const Key& key) {
  // The query before the key, to see whether it changed and the daemon must be asked again.
  const std::string before = search_ ? list_.query() : std::string();
  handle_list_key(key);
  if (search_ && list_.query() != before) search_->want(list_.query());
}

void App::handle_list_key(const Key& key) {
  using Kind = Key::Kind;
  switch (key.kind) {
    case Kind::Escape: should_quit_ = true; break;
    case Kind::Enter:
      if (const ClipboardItem* item = list_.selected_item()) {
        selected_id_ = item->id;
        should_quit_ = true;
      }
      break;
    case Kind::Delete:
      // The delete and the reload after it run beside the loop; `pump_deletes` shows the outcome.
      if (const ClipboardItem* item = list_.selected_item()) deletes_.start(item->id);
      break;
    case Kind::Backspace: list_.delete_before_cursor(); break;
    case Kind::Up: list_.select_previous(); break;
    case Kind::Down: list_.select_next(); break;
    case Kind::PageUp: list_.page_up(); break;
    case Kind::PageDown: list_.page_down(); break;
    case Kind::Left: list_.cursor_left(); break;
    case Kind::Right: list_.cursor_right(); break;
    case Kind::Home: list_.cursor_to_start(); break;
    case Kind::End: list_.cursor_to_end(); break;
    case Kind::Space: list_.insert_char(U' '); break;
    case Kind::Char: list_.insert_char(key.character); break;
    case Kind::Tab:
    case Kind::Insert:
    case Kind::F1:
    case Kind::F2:
    case Kind::F3:
    case Kind::F4:
    case Kind::F5:
    case Kind::F6:
    case Kind::F7:
    case Kind::F8:
    case Kind::F9:
    case Kind::F10:
    case Kind::F11:
    case Kind::F12:
    case Kind::Unknown: break;
  }
}

std::expected<void, AnyError> App::run() {
  auto loop = panekit_x11::EventLoop::create(popup_.window(), 60, false);
  if (!loop) return std::unexpected(AnyError(loop.error()));
  timing::mark("event loop (atoms)");
  // The XKB query travels while the first frame is drawn.
  panekit_x11::prefetch_xkb(loop->conn());
  if (auto first = render(); !first) return first;
  timing::mark("first frame presented");
  // The keymap is read after the first frame, so it never delays it; keys pressed meanwhile wait
  // in the queue and are read with it.
  auto keys = panekit_x11::LayoutKeys::follow(loop->conn());
  timing::mark("keymap read");

  auto last_tick = std::chrono::steady_clock::now();
  while (loop->running) {
    // Results that came since the last turn replace the local matches at once.
    if (pump_search()) (void)render();
    if (pump_pictures()) (void)render();
    if (pump_deletes()) {
      (void)render();
      if (should_quit_) break;
    }
    auto polled = loop->conn().poll_event();
    if (!polled) return std::unexpected(AnyError(polled.error()));
    if (polled->has_value()) {
      const xcb_generic_event_t& raw = ***polled;
      if (keys.handle_event(raw)) continue;
      auto event = loop->translate_event(raw);
      if (!event) continue;
      if (const auto* key = std::get_if<panekit_x11::KeyEvent>(&*event)) {
        if (key->pressed) {
          // The layout's key, from the same KeyPress the toolkit event was made of.
          take_key(keys.press(reinterpret_cast<const xcb_key_press_event_t&>(raw)));
          loop->needs_redraw = true;
        }
      } else if (std::holds_alternative<panekit_x11::ExposeEvent>(*event)) {
        loop->needs_redraw = true;
      } else if (std::holds_alternative<panekit_x11::CloseEvent>(*event)) {
        should_quit_ = true;
      }
      if (loop->needs_redraw || loop->continuous) {
        (void)render();  // a later frame that fails leaves the previous one on screen
        loop->needs_redraw = false;
      }
      if (should_quit_) loop->running = false;
      continue;
    }
    if (!loop->running) break;
    const auto elapsed = std::chrono::steady_clock::now() - last_tick;
    if (elapsed >= std::chrono::nanoseconds::zero() && elapsed < loop->frame_duration) {
      // Sleeps only until the socket is readable, so a key that arrives during the idle part of
      // a tick is handled at once instead of at the tick's end.
      wait_for_input(loop->conn(), loop->frame_duration - elapsed);
    }
    last_tick = std::chrono::steady_clock::now();
  }

  if (auto ungrabbed = popup_.window().ungrab_keyboard(); !ungrabbed)
    return std::unexpected(AnyError(ungrabbed.error()));
  // The popup leaves the screen now, in the same write as the keyboard release: neither the
  // daemon's answer to `select` nor the teardown of fonts, surfaces and the connection is waited
  // for. A failed unmap only leaves the window to the connection's close.
  (void)popup_.window().unmap();
  // Release the keyboard before talking to the daemon, so a slow daemon never holds it. A flush
  // only hands the requests to the socket; the round trip waits until the server has handled
  // them, so whoever reacts to `select` finds the keyboard free. A failure here only leaves the
  // release to the connection's close.
  (void)popup_.window().conn().round_trip();
  // A search or a picture still under way is abandoned: the daemon's answer no longer matters.
  search_.reset();
  popup_.use_pictures(nullptr);
  pictures_.reset();
  if (selected_id_) {
    auto reply = mirrel::ipc::client::send_command_blocking(config_.socket_path(), protocol::Select{*selected_id_});
    if (!reply) return std::unexpected(AnyError(reply.error()));
    // Only an entry the daemon put on the clipboard is pasted.
    if (paste_ && reply->success) paste(keys);
  }
  return {};
}

void App::paste(panekit_x11::LayoutKeys& keys) {
  if (!paste_->target) {
    base::log::debug(kPasteLogTarget, "No window had the focus: nothing is pasted");
    return;
  }
  auto typed = paste_into(popup_.window().conn(), keys, *paste_->target, paste_->settings,
                          std::chrono::steady_clock::now() + kPasteBudget);
  if (typed) {
    base::log::debug(kPasteLogTarget, "Pasted: {}", *typed);
  } else {
    base::log::warn(kPasteLogTarget, "Nothing is pasted: {}", typed.error());
  }
}

}  // namespace mirrel_picker
