// An X client that owns and reads selections as ordinary applications do, logging each request.
#include "clipboard/selection_client.hpp"

#include <poll.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string_view>

#include "panekit_x11/reply.hpp"

namespace clipboard_bench {

namespace {

using panekit_x11::Reply;

// A requestor that leaves a small reply unread this long is taken to have read it without
// deleting it; the end of its transfer is then when we wrote it.
constexpr std::int64_t undeleted_reply_ns = ms(200);
// An INCR chunk left unread this long ends the transfer: the requestor has given up or hung.
constexpr std::int64_t stalled_chunk_ns = ms(5000);

struct AtomName {
  xcb_atom_t Atoms::*member;
  std::string_view name;
};

constexpr std::array<AtomName, 17> atom_names{{
    {&Atoms::clipboard, "CLIPBOARD"},
    {&Atoms::primary, "PRIMARY"},
    {&Atoms::targets, "TARGETS"},
    {&Atoms::timestamp, "TIMESTAMP"},
    {&Atoms::multiple, "MULTIPLE"},
    {&Atoms::incr, "INCR"},
    {&Atoms::atom, "ATOM"},
    {&Atoms::integer, "INTEGER"},
    {&Atoms::utf8_string, "UTF8_STRING"},
    {&Atoms::text_plain_utf8, "text/plain;charset=utf-8"},
    {&Atoms::text_plain, "text/plain"},
    {&Atoms::text, "TEXT"},
    {&Atoms::string, "STRING"},
    {&Atoms::image_png, "image/png"},
    {&Atoms::password_hint, "x-kde-passwordManagerHint"},
    {&Atoms::transfer, "_CLIPBOARD_BENCH_TRANSFER"},
    {&Atoms::clock, "_CLIPBOARD_BENCH_CLOCK"},
}};

std::optional<Atoms> intern_atoms(xcb_connection_t* conn) {
  // Every request goes out before the first reply is awaited: one round trip for all.
  std::array<xcb_intern_atom_cookie_t, atom_names.size()> cookies{};
  for (std::size_t i = 0; i < atom_names.size(); ++i) {
    cookies[i] =
        xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(atom_names[i].name.size()), atom_names[i].name.data());
  }
  Atoms atoms;
  for (std::size_t i = 0; i < atom_names.size(); ++i) {
    auto reply = panekit_x11::wait_reply(conn, xcb_intern_atom_reply, cookies[i]);
    if (!reply) return std::nullopt;
    atoms.*(atom_names[i].member) = (*reply)->atom;
  }
  return atoms;
}

}  // namespace

SelectionClient::SelectionClient(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {}

std::expected<SelectionClient, std::string> SelectionClient::connect(const std::string& display) {
  int screen_number = 0;
  ConnectionPtr conn(xcb_connect(display.c_str(), &screen_number));
  // xcb_connect never returns null; a failed connection is an error object that still needs
  // xcb_disconnect, which the owner does.
  if (const int code = xcb_connection_has_error(conn.get()); code != 0) {
    return std::unexpected(fmt::format("cannot connect to display {} (xcb error {})", display, code));
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected(fmt::format("display {} has no screen {}", display, screen_number));

  SelectionClient client(conn.release(), screens.data->root);
  auto atoms = intern_atoms(client.conn_.get());
  if (!atoms) return std::unexpected(fmt::format("cannot intern atoms on display {}", display));
  client.atoms_ = *atoms;

  client.window_ = xcb_generate_id(client.conn_.get());
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto created =
      xcb_create_window_checked(client.conn_.get(), XCB_COPY_FROM_PARENT, client.window_, client.root_, -10, -10, 1, 1,
                                0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  if (Reply<xcb_generic_error_t> error(xcb_request_check(client.conn_.get(), created)); error) {
    return std::unexpected(fmt::format("cannot create a window (X error {})", error->error_code));
  }
  return client;
}

int SelectionClient::fd() const { return broken() ? -1 : xcb_get_file_descriptor(conn_.get()); }

bool SelectionClient::broken() const { return !conn_ || xcb_connection_has_error(conn_.get()) != 0; }

void SelectionClient::disconnect() {
  conn_.reset();
  offers_.clear();
  watches_.clear();
}

std::optional<xcb_timestamp_t> SelectionClient::server_time(std::int64_t deadline_ns) {
  if (broken() || window_ == 0) return std::nullopt;
  // ICCCM: selection requests carry a real timestamp, never CurrentTime. An empty append changes
  // nothing but still makes the server send PropertyNotify with its time.
  clock_time_.reset();
  xcb_change_property(conn_.get(), XCB_PROP_MODE_APPEND, window_, atoms_.clock, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(conn_.get());
  if (!wait_for(deadline_ns, [&] { return clock_time_.has_value(); })) return std::nullopt;
  return clock_time_;
}

std::optional<std::int64_t> SelectionClient::own(xcb_atom_t selection, Content content) {
  const auto time = server_time(now_ns() + ms(2000));
  if (!time) return std::nullopt;
  offers_[selection] = Offer{std::move(content), *time};
  xcb_set_selection_owner(conn_.get(), window_, selection, *time);
  const std::int64_t sent = now_ns();
  xcb_flush(conn_.get());
  return sent;
}

void SelectionClient::destroy_window() {
  if (broken() || window_ == 0) return;
  xcb_destroy_window(conn_.get(), window_);
  xcb_flush(conn_.get());
  window_ = 0;
  offers_.clear();
  watches_.clear();
}

void SelectionClient::dispatch() {
  if (broken()) return;
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(conn_.get())}) handle(*event);
  expire(now_ns());
}

void SelectionClient::handle(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case 0:
      // An error: usually BadWindow for a requestor window gone before our reply reached it.
      return;
    case XCB_SELECTION_REQUEST: serve(reinterpret_cast<const xcb_selection_request_event_t&>(event)); return;
    case XCB_SELECTION_CLEAR: {
      const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
      if (clear.owner == window_) offers_.erase(clear.selection);
      return;
    }
    case XCB_SELECTION_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
      if (notify.requestor == window_) notify_ = notify;
      return;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (property.window == window_ && property.atom == atoms_.clock) clock_time_ = property.time;
      if (property.window == window_ && property.atom == atoms_.transfer && property.state == XCB_PROPERTY_NEW_VALUE) {
        transfer_new_value_ = true;
      }
      if (property.state == XCB_PROPERTY_DELETE) on_property_deleted(property.window, property.atom, now_ns());
      return;
    }
    default: return;
  }
}

std::vector<xcb_atom_t> SelectionClient::offered_targets(const Content& content) const {
  std::vector<xcb_atom_t> targets{atoms_.targets, atoms_.timestamp};
  if (content.kind == ContentKind::Png) {
    targets.push_back(atoms_.image_png);
    return targets;
  }
  targets.insert(targets.end(),
                 {atoms_.utf8_string, atoms_.text_plain_utf8, atoms_.text_plain, atoms_.text, atoms_.string});
  if (content.password_hint) targets.push_back(atoms_.password_hint);
  return targets;
}

void SelectionClient::serve(const xcb_selection_request_event_t& request) {
  RequestRecord record;
  record.at_ns = now_ns();
  record.selection = request.selection;
  record.target = request.target;
  // ICCCM: a property of None comes from obsolete clients and means "use the target's name".
  const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
  xcb_connection_t* conn = conn_.get();

  std::optional<Watch> watch;
  bool answered = false;
  if (auto offer = offers_.find(request.selection); offer != offers_.end()) {
    const Content& content = offer->second.content;
    record.content_id = content.id;
    const bool text = content.kind == ContentKind::Text;
    const xcb_atom_t t = request.target;
    xcb_atom_t data_type = 0;
    if (text && (t == atoms_.utf8_string || t == atoms_.text)) data_type = atoms_.utf8_string;
    if (text && t == atoms_.string) data_type = atoms_.string;
    if (text && (t == atoms_.text_plain_utf8 || t == atoms_.text_plain)) data_type = t;
    if (!text && t == atoms_.image_png) data_type = atoms_.image_png;

    if (t == atoms_.targets) {
      const auto targets = offered_targets(content);
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.atom, 32,
                          static_cast<std::uint32_t>(targets.size()), targets.data());
      answered = true;
    } else if (t == atoms_.timestamp) {
      const std::uint32_t since = offer->second.since;
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.integer, 32, 1, &since);
      answered = true;
    } else if (data_type != 0) {
      record.content_target = true;
      // Deletions on the requestor's window tell when it has read each piece; the mask is set
      // before the write so no deletion can come first. Our own window already has it, and
      // setting it again would replace our mask there.
      if (request.requestor != window_) {
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(conn, request.requestor, XCB_CW_EVENT_MASK, &events);
      }
      const std::string& bytes = *content.bytes;
      Watch w;
      w.type = data_type;
      if (bytes.size() > incr_chunk_bytes) {
        // ICCCM INCR: announce the size, then one chunk per deletion, then a zero-length chunk.
        const auto size = static_cast<std::uint32_t>(bytes.size());
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.incr, 32, 1, &size);
        w.incr = true;
        w.bytes = content.bytes;
        record.incr = true;
      } else {
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, data_type, 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
      }
      watch = std::move(w);
      answered = true;
    } else if (t == atoms_.password_hint && content.password_hint) {
      constexpr std::string_view secret = "secret";
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.password_hint, 8,
                          static_cast<std::uint32_t>(secret.size()), secret.data());
      answered = true;
    }
  }
  record.refused = !answered;
  requests_.push_back(record);

  if (watch) {
    const WatchKey key{request.requestor, property};
    // A new request into the same property: the requestor is done with the old one.
    if (auto old = watches_.find(key); old != watches_.end()) {
      RequestRecord& previous = requests_[old->second.record];
      previous.completed = !old->second.incr || old->second.sent_last;
      previous.end_ns = previous.completed ? record.at_ns : 0;
      watches_.erase(old);
    }
    watch->record = requests_.size() - 1;
    watch->written_ns = now_ns();
    watches_.emplace(key, std::move(*watch));
  }

  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
  xcb_send_event(conn, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(conn);
}

void SelectionClient::on_property_deleted(xcb_window_t window, xcb_atom_t property, std::int64_t now) {
  auto found = watches_.find({window, property});
  if (found == watches_.end()) return;
  Watch& w = found->second;
  RequestRecord& record = requests_[w.record];
  record.longest_wait_ns = std::max(record.longest_wait_ns, now - w.written_ns);
  if (!w.incr || w.sent_last) {
    record.completed = true;
    record.end_ns = now;
    watches_.erase(found);
    return;
  }
  const std::size_t count = std::min(incr_chunk_bytes, w.bytes->size() - w.offset);
  xcb_change_property(conn_.get(), XCB_PROP_MODE_REPLACE, window, property, w.type, 8,
                      static_cast<std::uint32_t>(count), w.bytes->data() + w.offset);
  w.offset += count;
  w.sent_last = count == 0;
  w.written_ns = now_ns();
  xcb_flush(conn_.get());
}

void SelectionClient::expire(std::int64_t now) {
  for (auto it = watches_.begin(); it != watches_.end();) {
    Watch& w = it->second;
    RequestRecord& record = requests_[w.record];
    const std::int64_t waited = now - w.written_ns;
    if ((!w.incr || w.sent_last) && waited > undeleted_reply_ns) {
      record.completed = true;
      record.end_ns = w.written_ns;
      it = watches_.erase(it);
    } else if (w.incr && !w.sent_last && waited > stalled_chunk_ns) {
      record.longest_wait_ns = std::max(record.longest_wait_ns, waited);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

bool SelectionClient::wait_for(std::int64_t deadline_ns, const std::function<bool()>& done,
                               std::span<SelectionClient* const> others) {
  std::vector<SelectionClient*> clients{this};
  clients.insert(clients.end(), others.begin(), others.end());
  return pump_until(clients, deadline_ns, done);
}

std::expected<ReadResult, ReadFailure> SelectionClient::read(xcb_atom_t selection, xcb_atom_t target,
                                                             std::int64_t deadline_ns,
                                                             std::span<SelectionClient* const> others) {
  const auto time = server_time(deadline_ns);
  if (!time) return std::unexpected(broken() ? ReadFailure::Broken : ReadFailure::TimedOut);
  xcb_connection_t* conn = conn_.get();
  notify_.reset();
  xcb_delete_property(conn, window_, atoms_.transfer);
  xcb_convert_selection(conn, window_, selection, target, atoms_.transfer, *time);
  xcb_flush(conn);
  const bool notified = wait_for(
      deadline_ns,
      [&] { return notify_ && notify_->selection == selection && notify_->target == target && notify_->time == *time; },
      others);
  if (!notified) return std::unexpected(broken() ? ReadFailure::Broken : ReadFailure::TimedOut);
  if (notify_->property == XCB_ATOM_NONE) return std::unexpected(ReadFailure::Refused);

  // Any PropertyNotify for the first value came before the SelectionNotify; from here on a new
  // value means a new INCR chunk.
  transfer_new_value_ = false;
  auto take = [&]() -> std::optional<Reply<xcb_get_property_reply_t>> {
    auto reply = panekit_x11::wait_reply(
        conn, xcb_get_property_reply,
        xcb_get_property(conn, 1, window_, atoms_.transfer, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4));
    if (!reply) return std::nullopt;
    return std::move(*reply);
  };
  auto first = take();
  if (!first) return std::unexpected(ReadFailure::Broken);
  ReadResult result;
  result.type = (*first)->type;
  if (result.type != atoms_.incr) {
    const auto* value = static_cast<const char*>(xcb_get_property_value(first->get()));
    result.data.assign(value, static_cast<std::size_t>(xcb_get_property_value_length(first->get())));
    return result;
  }
  for (;;) {
    if (!wait_for(
            deadline_ns, [&] { return transfer_new_value_; }, others)) {
      return std::unexpected(broken() ? ReadFailure::Broken : ReadFailure::TimedOut);
    }
    transfer_new_value_ = false;
    auto chunk = take();
    if (!chunk) return std::unexpected(ReadFailure::Broken);
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(chunk->get()));
    result.type = (*chunk)->type;
    if (length == 0) return result;
    result.data.append(static_cast<const char*>(xcb_get_property_value(chunk->get())), length);
  }
}

xcb_window_t SelectionClient::owner_of(xcb_atom_t selection) {
  if (broken()) return 0;
  auto reply = panekit_x11::wait_reply(conn_.get(), xcb_get_selection_owner_reply,
                                       xcb_get_selection_owner(conn_.get(), selection));
  return reply ? (*reply)->owner : 0;
}

std::string SelectionClient::atom_name(xcb_atom_t atom) {
  if (broken()) return "?";
  auto reply = panekit_x11::wait_reply(conn_.get(), xcb_get_atom_name_reply, xcb_get_atom_name(conn_.get(), atom));
  if (!reply) return fmt::format("atom {}", atom);
  return std::string(xcb_get_atom_name_name(reply->get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply->get())));
}

bool pump_until(std::span<SelectionClient* const> clients, std::int64_t until_ns, const std::function<bool()>& done) {
  std::vector<pollfd> fds;
  for (;;) {
    for (SelectionClient* client : clients) client->dispatch();
    if (done()) return true;
    const std::int64_t now = now_ns();
    if (now >= until_ns) return false;
    fds.clear();
    for (SelectionClient* client : clients) {
      if (const int fd = client->fd(); fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    // At most 10 ms between looks, so stalled transfers are ended and deadlines kept.
    const auto wait_ms = static_cast<int>(std::min<std::int64_t>((until_ns - now + 999'999) / 1'000'000, 10));
    ::poll(fds.data(), fds.size(), wait_ms);
  }
}

void pump_for(std::span<SelectionClient* const> clients, std::int64_t until_ns) {
  pump_until(clients, until_ns, [] { return false; });
}

}  // namespace clipboard_bench
