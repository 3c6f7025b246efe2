// What each request kind does, and the reply it gets.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/utf8.hpp"
#include "mirrel_daemon/core/daemon_core.hpp"
#include "mirrel_daemon/core/daemon_only_config.hpp"
#include "mirrel_daemon/log/daemon_log.hpp"
#include "base/base64.hpp"
#include "mirrel_daemon/history/history_path.hpp"
#include "mirrel_daemon/content/image_type.hpp"
#include "mirrel/version.hpp"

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
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\u2026";
}

// Entry lists are the largest replies and the picker's start-up waits on them, so they are
// written straight to text. A source is another program's WM_CLASS bytes, and a database may
// come from anywhere (an older release stored whatever image type a client named in the
// preview): whatever is not UTF-8 is repaired and every field is bounded, so that no entry can
// make the reply unreadable or too long to read.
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

// One rule and one reply for a search, wherever it ran; a client gone meanwhile is ignored by
// the server.
void answer_search(Server& server, ClientId client,
                   std::expected<std::vector<proto::EntryInfo>, Error> found) {
  if (!found) return server.reply(client, proto::Response{false, std::nullopt, found.error().message()});
  server.reply_text(client, entries_reply(std::move(*found)));
}

// Clients read this text as it is; the library's EntryNotFound words it differently.
std::string no_entry(std::uint64_t id) { return fmt::format("no entry with id {}", id); }

}  // namespace

void DaemonCore::reply_error(ClientId client, std::string text) {
  server_->reply(client, proto::Response{false, std::nullopt, std::move(text)});
}

void DaemonCore::reply_data(ClientId client, nlohmann::json data) {
  server_->reply(client, proto::Response{true, std::move(data), std::nullopt});
}

void DaemonCore::publish(ipc::EventKind kind, nlohmann::json fields) {
  const std::string_view name = ipc::event_name(kind);
  fields["event"] = name;
  server_->publish(name, fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void DaemonCore::on_request(ClientId client, std::expected<proto::Command, proto::ReadError> command) {
  if (!command) {
    reply_error(client, command.error().description);
    return;
  }
  log_debug(log_target, fmt::format("request {}", proto::command_name(*command)));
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
          [&](const proto::CopyImage& c) {
            auto bytes = base::base64_decode(c.data);
            if (!bytes) {
              reply_error(client, fmt::format("invalid base64 data: {}", bytes.error()));
              return;
            }
            if (bytes->size() > limits_.max_image_bytes) {
              reply_error(client, fmt::format("image too large: {} bytes (the limit is {})", bytes->size(),
                                              limits_.max_image_bytes));
              return;
            }
            if (bytes->empty()) {
              reply_error(client, "empty image data");
              return;
            }
            // The type becomes an atom name, a preview and a history field: a false or overlong one
            // is refused here, before anything is taken or stored.
            auto type = checked_image_type(c.mime_type, *bytes);
            if (!type) {
              reply_error(client, std::move(type.error()));
              return;
            }
            copy(client, Content::image(std::move(*type), std::move(*bytes)));
          },
          [&](const proto::Paste&) { paste(client); },
          [&](const proto::History& h) {
            auto entries = store_->history(h.limit);
            if (!entries) return reply_error(client, entries.error().message());
            server_->reply_text(client, entries_reply(std::move(*entries)));
          },
          [&](const proto::Select& s) { select(client, s.id); },
          [&](const proto::Delete& d) {
            auto removed = store_->remove(d.id);
            if (!removed) return reply_error(client, removed.error().message());
            if (!*removed) return reply_error(client, no_entry(d.id));
            rules_.entry_deleted(d.id);
            publish(ipc::EventKind::Deleted, {{"id", d.id}});
            reply_data(client, nullptr);
          },
          [&](const proto::Clear&) {
            // Whoever holds the clipboard loses it; the history keeps what was recorded.
            rules_.forget_clipboard();
            if (auto cleared = owner_->clear(Selection::Clipboard); !cleared) {
              return reply_error(client, cleared.error().message());
            }
            reply_data(client, nullptr);
          },
          [&](const proto::ClearHistory& c) {
            auto removed = store_->clear(c.keep_pinned);
            if (!removed) return reply_error(client, removed.error().message());
            rules_.forget_clipboard();
            publish(ipc::EventKind::Cleared, {{"keep_pinned", c.keep_pinned}, {"removed", removed->size()}});
            reply_data(client, removed->size());
          },
          [&](const proto::Pin& p) {
            auto changed = store_->set_pinned(p.id, true);
            if (!changed) return reply_error(client, changed.error().message());
            if (!*changed) return reply_error(client, no_entry(p.id));
            publish(ipc::EventKind::Pinned, {{"id", p.id}});
            reply_data(client, nullptr);
          },
          [&](const proto::Unpin& p) {
            auto changed = store_->set_pinned(p.id, false);
            if (!changed) return reply_error(client, changed.error().message());
            if (!*changed) return reply_error(client, no_entry(p.id));
            publish(ipc::EventKind::Unpinned, {{"id", p.id}});
            reply_data(client, nullptr);
          },
          [&](const proto::ListPinned&) {
            auto entries = store_->pinned();
            if (!entries) return reply_error(client, entries.error().message());
            server_->reply_text(client, entries_reply(std::move(*entries)));
          },
          [&](const proto::Search& s) { search(client, s); },
          [&](const proto::Status&) { status(client); },
          [&](const proto::Reload&) { reload(client); },
          [&](const proto::Quit&) {
            reply_data(client, nullptr);
            request_stop();
          },
          [&](const proto::Subscribe& s) {
            for (const auto& kind : s.events) {
              if (!ipc::event_kind(kind)) {
                return reply_error(client, fmt::format("unknown event kind: {} (known: {})", kind, ipc::event_names()));
              }
            }
            server_->reply_and_subscribe(client, proto::Response{true, std::nullopt, std::nullopt}, s.events);
          },
      },
      *command);
}

void DaemonCore::select(ClientId client, std::uint64_t id) {
  auto content = store_->content(id);
  if (!content) return reply_error(client, content.error().message());
  if (!*content) return reply_error(client, no_entry(id));
  owner_->take(Selection::Clipboard, std::move(**content), [this, client, id](std::expected<void, Error> taken) {
    if (!taken) return reply_error(client, taken.error().message());
    rules_.forget_clipboard();
    auto moved = store_->touch(id);
    if (!moved) return reply_error(client, moved.error().message());
    publish(ipc::EventKind::Selected, {{"id", id}});
    reply_data(client, id);
  });
}

void DaemonCore::copy(ClientId client, Content content) {
  // The same filters as a capture decide whether it is recorded; the clipboard is taken either
  // way, since that is what was asked. Recorded only once the clipboard is ours: a copy answered
  // with an error leaves the history as it was.
  const auto rejected = rules_.reject(content);
  if (rejected) log_debug(log_target, fmt::format("copy not recorded: {}", *rejected));
  auto shared = std::make_shared<const Content>(std::move(content));
  const bool record_it = !rejected;
  owner_->take(Selection::Clipboard, shared, [this, client, shared, record_it](std::expected<void, Error> taken) {
    if (!taken) return reply_error(client, taken.error().message());
    rules_.forget_clipboard();
    if (!record_it) return reply_data(client, nullptr);
    auto id = rules_.record(*shared, std::string("mirrel"));
    if (!id) return reply_error(client, id.error().message());
    reply_data(client, *id);
  });
}

void DaemonCore::paste(ClientId client) {
  // The answer never comes from within `paste`, so the number is known before it is forgotten.
  const std::uint64_t number = monitor_->paste([this, client](std::expected<std::string, Error> text) {
    pastes_.erase(client);
    if (!text) return reply_error(client, text.error().message());
    reply_data(client, std::move(*text));
  });
  pastes_.emplace(client, number);
}

void DaemonCore::search(ClientId client, const proto::Search& request) {
  if (!searches_) return answer_search(*server_, client, store_->search(request.query, request.limit));
  if (!searches_->submit(client, request.query, request.limit)) {
    reply_error(client, fmt::format("too many searches in flight (at most {})", kMostPendingSearches));
  }
}

void DaemonCore::answer_searches() {
  if (!searches_) return;
  for (auto& found : searches_->take()) answer_search(*server_, found.ticket, std::move(found.entries));
}

void DaemonCore::stop_searches() {
  if (!searches_) return;
  for (ClientId client : searches_->stop()) reply_error(client, "the daemon is stopping");
  answer_searches();
  searches_.reset();
}

void DaemonCore::on_client_closed(ClientId client) {
  if (searches_) searches_->cancel(client);
  const auto found = pastes_.find(client);
  if (found == pastes_.end()) return;
  const std::uint64_t number = found->second;
  pastes_.erase(found);
  monitor_->cancel_paste(number);
}

void DaemonCore::status(ClientId client) {
  auto pinned = store_->pinned_count();
  if (!pinned) return reply_error(client, pinned.error().message());
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
  nlohmann::json data = {
      {"version", std::string(version())},
      {"pid", static_cast<std::int64_t>(getpid())},
      {"uptime", uptime.count()},
      {"entries", store_->size()},
      {"pinned", *pinned},
      {"watching", {{"clipboard", config_.behavior.watch_clipboard}, {"primary", config_.behavior.watch_primary}}},
      {"xfixes", monitor_->uses_xfixes()},
      {"database", store_->path() ? nlohmann::json(store_->path()->string()) : nlohmann::json(nullptr)},
      {"socket", server_->path().string()},
  };
  reply_data(client, std::move(data));
}

std::expected<void, Error> DaemonCore::reload_config() {
  auto fresh = load_daemon_config(setup_.config_path);
  if (!fresh) return std::unexpected(fresh.error());
  auto max_age_days = read_max_age_days(setup_.config_path);
  if (!max_age_days) return std::unexpected(max_age_days.error());
  auto filter = ContentFilter::create(*fresh);
  if (!filter) return std::unexpected(filter.error());

  if (fresh->history.persist != config_.history.persist || fresh->history.persist_path != config_.history.persist_path ||
      fresh->daemon.socket_path != config_.daemon.socket_path || fresh->daemon.log_file != config_.daemon.log_file) {
    log_warn(log_target, "the history location, the socket and the log file take effect at the next start");
  }
  set_log_level(fresh->daemon.log_level);
  rules_.reconfigure(std::move(*filter), recording_options(*fresh));
  limits_ = daemon_limits(*fresh);
  monitor_->set_options(limits_.monitor);
  server_->set_budgets(limits_.server);
  config_.behavior = fresh->behavior;
  config_.filters = fresh->filters;
  config_.history.max_entries = fresh->history.max_entries;
  config_.daemon.log_level = fresh->daemon.log_level;
  auto dropped = store_->trim(config_.history.max_entries);
  if (!dropped) return std::unexpected(dropped.error());
  for (std::uint64_t id : *dropped) publish(ipc::EventKind::Deleted, {{"id", id}});
  if (auto aged = keep_for_days(*max_age_days); !aged) return std::unexpected(aged.error());
  log_info(log_target, "configuration reloaded");
  return {};
}

void DaemonCore::reload(ClientId client) {
  auto reloaded = reload_config();
  if (!reloaded) return reply_error(client, reloaded.error().message());
  reply_data(client, nullptr);
}

}  // namespace mirrel::daemon
