// What each request kind does, and the reply it gets.
#include "mirrel_daemon/requests/requests.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "mirrel/version.hpp"
#include "mirrel_daemon/content/image_type.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"
#include "mirrel_daemon/requests/show_reply.hpp"

namespace mirrel::daemon {
namespace proto = ipc::protocol;

namespace {

constexpr std::string_view log_target = "mirrel::daemon::requests";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

void make_valid(std::string& text) {
  if (!base::utf8::is_valid(text)) text = base::utf8::decode_lossy(text);
}

// Cuts a valid UTF-8 text to at most `max_bytes` (and an ellipsis) at a character boundary.
void bound(std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  text.resize(base::utf8::cut_at_character(text, max_bytes));
  text += "\u2026";
}

// Clients read this text as it is; the library's EntryNotFound words it differently.
std::string no_entry(std::uint64_t id) { return fmt::format("no entry with id {}", id); }

}  // namespace

// Entry lists are the largest replies and the picker's start-up waits on them, so they are
// written straight to text. A source is another program's WM_CLASS bytes, and a database may
// come from anywhere (an older release stored whatever image type a client named in the
// preview): whatever is not UTF-8 is repaired and every field is bounded.
std::string entries_reply(std::vector<proto::EntryInfo> entries) {
  for (auto& entry : entries) {
    make_valid(entry.preview);
    make_valid(entry.content_type);
    make_valid(entry.timestamp);
    bound(entry.preview, 1024);  // a preview is 100 characters; an image's names its type
    bound(entry.content_type, 64);
    bound(entry.timestamp, 64);
    if (entry.source) {
      make_valid(*entry.source);
      bound(*entry.source, 1024);  // WM_CLASS is read up to 1 KiB
    }
  }
  return proto::write_history_response(entries);
}

Requests::Requests(RequestPorts ports, RequestLimits limits) : ports_(ports), limits_(limits) {}

void Requests::set_limits(RequestLimits limits) { limits_ = limits; }

void Requests::reply_error(ClientId client, std::string text) {
  ports_.replies.reply(client, proto::Response{false, std::nullopt, std::move(text)});
}

void Requests::reply_data(ClientId client, nlohmann::json data) {
  ports_.replies.reply(client, proto::Response{true, std::move(data), std::nullopt});
}

// One rule and one reply for an entry list, wherever it was read; a client gone meanwhile is
// ignored by the server.
void Requests::answer_entries(ClientId client, std::expected<std::vector<proto::EntryInfo>, Error> entries) {
  if (!entries) return reply_error(client, entries.error().message());
  ports_.replies.reply_text(client, entries_reply(std::move(*entries)));
}

void Requests::on_request(ClientId client, std::expected<proto::Command, proto::ReadError> command) {
  if (!command) {
    reply_error(client, command.error().description);
    return;
  }
  base::log::debug(log_target, "request {}", proto::command_name(*command));
  Store& store = ports_.store;
  std::visit(
      Overloaded{
          [&](const proto::Copy& c) {
            if (c.text.size() > limits_.max_text_bytes) {
              reply_error(client, fmt::format("text too long: {} bytes (the limit is {})", c.text.size(),
                                              limits_.max_text_bytes));
              return;
            }
            copy(client, Content::text(c.text));
          },
          [&](const proto::CopyImage& c) { copy_image(client, c); },
          [&](const proto::Paste&) { paste(client); },
          [&](const proto::History& h) { answer_entries(client, store.history(h.limit)); },
          [&](const proto::Select& s) { select(client, s.id); },
          [&](const proto::Delete& d) {
            auto removed = store.remove(d.id);
            if (!removed) return reply_error(client, removed.error().message());
            if (!*removed) return reply_error(client, no_entry(d.id));
            ports_.rules.entry_deleted(d.id);
            ports_.events.publish(ipc::EventKind::Deleted, {{"id", d.id}});
            // The reply says the text is gone: it waits for the purge, other clients served meanwhile.
            ports_.purges.when_purged([this, client] { reply_data(client, nullptr); });
          },
          [&](const proto::Clear&) {
            // Whoever holds the clipboard loses it; the history keeps what was recorded.
            ports_.rules.forget_clipboard();
            if (auto cleared = ports_.clipboard.clear(); !cleared)
              return reply_error(client, cleared.error().message());
            reply_data(client, nullptr);
          },
          [&](const proto::ClearHistory& c) {
            auto removed = store.clear(c.keep_pinned);
            if (!removed) return reply_error(client, removed.error().message());
            ports_.rules.forget_clipboard();
            ports_.clipboard.forget_recorded();
            ports_.events.publish(ipc::EventKind::Cleared, {{"keep_pinned", c.keep_pinned}, {"removed", *removed}});
            ports_.purges.when_purged([this, client, count = *removed] { reply_data(client, count); });
          },
          [&](const proto::Pin& p) {
            auto changed = store.set_pinned(p.id, true);
            if (!changed) return reply_error(client, changed.error().message());
            if (!*changed) return reply_error(client, no_entry(p.id));
            ports_.events.publish(ipc::EventKind::Pinned, {{"id", p.id}});
            reply_data(client, nullptr);
          },
          [&](const proto::Unpin& p) {
            auto changed = store.set_pinned(p.id, false);
            if (!changed) return reply_error(client, changed.error().message());
            if (!*changed) return reply_error(client, no_entry(p.id));
            ports_.events.publish(ipc::EventKind::Unpinned, {{"id", p.id}});
            reply_data(client, nullptr);
          },
          [&](const proto::ListPinned&) { answer_entries(client, store.pinned()); },
          [&](const proto::Show& s) {
            auto reply = show_reply(store, s.id);
            if (!reply) return reply_error(client, std::move(reply.error()));
            ports_.replies.reply_text(client, std::move(*reply));
          },
          [&](const proto::Thumbnail& t) { thumbnail(client, t.id); },
          [&](const proto::Search& s) { search(client, s); },
          [&](const proto::Status&) { status(client); },
          [&](const proto::Reload&) {
            auto reloaded = ports_.control.reload();
            if (!reloaded) return reply_error(client, reloaded.error().message());
            reply_data(client, nullptr);
          },
          [&](const proto::Quit&) {
            reply_data(client, nullptr);
            ports_.control.stop();
          },
          [&](const proto::Subscribe& s) {
            for (const auto& kind : s.events) {
              if (!ipc::event_kind(kind)) {
                return reply_error(client, fmt::format("unknown event kind: {} (known: {})", kind, ipc::event_names()));
              }
            }
            ports_.replies.reply_and_subscribe(client, proto::Response{true, std::nullopt, std::nullopt}, s.events);
          },
      },
      *command);
}

void Requests::copy_image(ClientId client, const proto::CopyImage& request) {
  auto bytes = base::base64_decode(request.data);
  if (!bytes) return reply_error(client, fmt::format("invalid base64 data: {}", bytes.error()));
  if (bytes->size() > limits_.max_image_bytes) {
    return reply_error(
        client, fmt::format("image too large: {} bytes (the limit is {})", bytes->size(), limits_.max_image_bytes));
  }
  if (bytes->empty()) return reply_error(client, "empty image data");
  // The type becomes an atom name, a preview and a history field: a false or overlong one is
  // refused here, before anything is taken or stored.
  auto type = checked_image_type(request.mime_type, *bytes);
  if (!type) return reply_error(client, std::move(type.error()));
  copy(client, Content::image(std::move(*type), std::move(*bytes)));
}

void Requests::select(ClientId client, std::uint64_t id) {
  auto content = ports_.store.content(id);
  if (!content) return reply_error(client, content.error().message());
  if (!*content) return reply_error(client, no_entry(id));
  auto shared = std::make_shared<const Content>(std::move(**content));
  ports_.clipboard.take(std::move(shared), [this, client, id](std::expected<void, Error> taken) {
    if (!taken) return reply_error(client, taken.error().message());
    ports_.rules.forget_clipboard();
    auto moved = ports_.store.touch(id);
    if (!moved) return reply_error(client, moved.error().message());
    ports_.events.publish(ipc::EventKind::Selected, {{"id", id}});
    reply_data(client, id);
  });
}

void Requests::thumbnail(ClientId client, std::uint64_t id) {
  auto entry = ports_.store.find(id);
  if (!entry) return reply_error(client, entry.error().message());
  if (!*entry) return reply_error(client, no_entry(id));
  auto kept = ports_.store.thumbnail(id);
  if (!kept) return reply_error(client, kept.error().message());
  std::optional<std::string>& png = *kept;
  // A database written elsewhere may hold anything: no reply is longer than a picture may be.
  if (png && png->size() > proto::kMaxThumbnailBytes) {
    base::log::debug(log_target, "entry {} has a picture of {} bytes, too long to send", id, png->size());
    png.reset();
  }
  std::optional<proto::EntryThumbnail> picture;
  if (png) picture = proto::EntryThumbnail{id, std::move(*png)};
  reply_data(client, proto::thumbnail_to_json(picture));
}

void Requests::copy(ClientId client, Content content) {
  // The same filters as a capture decide whether it is recorded; the clipboard is taken either
  // way, since that is what was asked. Recorded only once the clipboard is ours: a copy answered
  // with an error leaves the history as it was.
  const auto rejected = ports_.rules.reject(content);
  if (rejected) base::log::debug(log_target, "copy not recorded: {}", *rejected);
  auto shared = std::make_shared<const Content>(std::move(content));
  const bool record_it = !rejected;
  ports_.clipboard.take(shared, [this, client, shared, record_it](std::expected<void, Error> taken) {
    if (!taken) return reply_error(client, taken.error().message());
    ports_.rules.forget_clipboard();
    if (!record_it) return reply_data(client, nullptr);
    auto id = ports_.rules.record(*shared, std::string("mirrel"));
    if (!id) return reply_error(client, id.error().message());
    reply_data(client, *id);
  });
}

void Requests::paste(ClientId client) {
  // The answer never comes from within `paste`, so the number is known before it is forgotten.
  const std::uint64_t number = ports_.clipboard.paste([this, client](std::expected<std::string, Error> text) {
    pastes_.erase(client);
    if (!text) return reply_error(client, text.error().message());
    reply_data(client, std::move(*text));
  });
  pastes_.emplace(client, number);
}

void Requests::search(ClientId client, const proto::Search& request) {
  if (request.query.size() > kLongestQuery) {
    return reply_error(
        client, fmt::format("search query too long: {} bytes (the limit is {})", request.query.size(), kLongestQuery));
  }
  if (!searches_) return answer_entries(client, ports_.store.search(request.query, request.limit));
  if (!searches_->submit(client, request.query, request.limit)) {
    reply_error(client, fmt::format("too many searches in flight (at most {})", kMostPendingSearches));
  }
}

void Requests::search_beside(std::unique_ptr<SearchReader> reader) { searches_ = std::move(reader); }

int Requests::searches_fd() const { return searches_ ? searches_->fd() : -1; }

void Requests::answer_searches() {
  if (!searches_) return;
  for (auto& found : searches_->take()) answer_entries(found.ticket, std::move(found.entries));
}

void Requests::stop_searches() {
  if (!searches_) return;
  for (ClientId client : searches_->stop()) reply_error(client, "the daemon is stopping");
  answer_searches();
  searches_.reset();
}

void Requests::on_closed(ClientId client) {
  if (searches_) searches_->cancel(client);
  const auto found = pastes_.find(client);
  if (found == pastes_.end()) return;
  const std::uint64_t number = found->second;
  pastes_.erase(found);
  ports_.clipboard.cancel_paste(number);
}

void Requests::status(ClientId client) {
  auto pinned = ports_.store.pinned_count();
  if (!pinned) return reply_error(client, pinned.error().message());
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
  nlohmann::json data = ports_.control.status();
  data["version"] = std::string(version());
  data["pid"] = static_cast<std::int64_t>(getpid());
  data["uptime"] = uptime.count();
  data["entries"] = ports_.store.size();
  data["pinned"] = *pinned;
  data["database"] = ports_.store.path() ? nlohmann::json(ports_.store.path()->string()) : nlohmann::json(nullptr);
  reply_data(client, std::move(data));
}

}  // namespace mirrel::daemon
