// Fuzz target: the daemon's request handling. The input goes whole through the socket server's
// line handling (one connection, its first line read as a request, the rest discarded), then each
// further line as a request of its own; every request read is carried out on an in-memory history
// as the daemon maps it (copy, copy_image with its base64, history, select, delete, pin, search,
// clear_history, ...) and compared with a plain model, and copied texts go through the recording
// filter. Each connection must get exactly the reply the server's rules give, and then be closed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "history_model.hpp"
#include "mirrel/config/types.hpp"
#include "mirrel/ipc/event_kind.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "base/base64.hpp"
#include "mirrel_daemon/recording/content_filter.hpp"
#include "mirrel_daemon/content/image_type.hpp"
#include "mirrel_daemon/socket/server.hpp"
#include "mirrel_daemon/history/store.hpp"

namespace md = mirrel::daemon;  // "daemon" alone is unistd.h's daemon()
namespace proto = mirrel::ipc::protocol;

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Small bounds, so that short inputs reach them. The request budget is the smallest allowed, one
// line of the longest length: such a line must still get through whole.
constexpr std::size_t kMaxRequestBytes = 6000;
constexpr std::uint64_t kMaxEntries = 6;
constexpr std::uint64_t kMaxTextBytes = 1000;
constexpr std::uint64_t kMaxImageBytes = 600;
constexpr std::size_t kMaxLines = 12;

mirrel::config::Config filter_config() {
  mirrel::config::Config config;
  config.behavior.min_length = 2;
  config.behavior.max_length = 64;
  // A password-like word, a card number, a pattern that backtracks catastrophically (the match
  // limit must stop it) and a Unicode property.
  config.filters.ignore_patterns = {"^hunter\\d+$", "(?i)\\bpassw(or)?d\\b", "\\b(?:\\d{4}[ -]?){3}\\d{4}\\b",
                                    "(a+)+$", "\\p{Lu}{4}"};
  return config;
}

// The server and its socket folder live as long as the fuzzing process.
struct Fixture {
  std::filesystem::path dir;
  std::optional<md::Server> server;
  std::optional<md::ContentFilter> filter;
  // Each input's handler; the server's hook hands every request to it.
  std::function<void(md::ClientId, std::expected<proto::Command, proto::ReadError>)> on_request;

  Fixture() {
    char pattern[] = "/tmp/mirrel-fuzz-XXXXXX";
    check(::mkdtemp(pattern) != nullptr, "no temporary folder");
    dir = pattern;
    md::ServerOptions options;
    options.path = dir / "mirrel.sock";
    options.max_request_bytes = kMaxRequestBytes;
    options.max_buffered_bytes = kMaxRequestBytes + 1;
    md::ServerHooks hooks;
    hooks.on_request = [this](md::ClientId client, std::expected<proto::Command, proto::ReadError> command) {
      if (on_request) on_request(client, std::move(command));
    };
    auto created = md::Server::create(options, std::move(hooks));
    check(created.has_value(), "the server did not start");
    server.emplace(std::move(*created));
    auto compiled = md::ContentFilter::create(filter_config());
    check(compiled.has_value(), "the filter patterns did not compile");
    filter.emplace(std::move(*compiled));
  }
  ~Fixture() {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

nlohmann::json entries_json(const std::vector<proto::EntryInfo>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) list.push_back(proto::entry_to_json(entry));
  return list;
}

proto::Response failure(std::string text) { return {false, std::nullopt, std::move(text)}; }
proto::Response success(nlohmann::json data = nullptr) { return {true, std::move(data), std::nullopt}; }

// The store and its model, changed together.
class Session {
 public:
  Session() {
    auto opened = md::Store::open_in_memory();
    check(opened.has_value(), "an in-memory store did not open");
    store_.emplace(std::move(*opened));
    // A few entries, so that requests naming small ids find something.
    for (const char* text : {"first entry", "Second ENTRY", "third"}) copy(md::Content::text(text));
  }

  proto::Response handle(const proto::Command& command);

 private:
  proto::Response copy(const md::Content& content);
  void compare() const;

  std::optional<md::Store> store_;
  fuzz_model::History model_;
  std::uint64_t newest_id_ = 0;
};

void Session::compare() const {
  const auto entries = store_->history(0).value();
  const auto& expected = model_.entries();
  check(entries.size() == expected.size() && store_->size() == expected.size(), "the history has the wrong length");
  std::size_t pinned = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const proto::EntryInfo& got = entries[i];
    const fuzz_model::Entry& want = expected[i];
    check(got.id == want.id, "the history is in the wrong order");
    check(got.pinned == want.pinned, "a pin was lost or invented");
    check(got.size == want.content.bytes.size(), "an entry has the wrong size");
    check(got.content_type == md::content_type_name(want.content.kind), "an entry has the wrong kind");
    check(got.source == want.source, "an entry has the wrong source");
    check(got.preview == want.preview(), "an entry has the wrong preview");
    pinned += want.pinned ? 1 : 0;
  }
  check(store_->pinned_count().value() == pinned && store_->pinned().value().size() == pinned, "the pinned count is wrong");
}

proto::Response Session::copy(const md::Content& content) {
  const std::optional<std::uint64_t> same = model_.same_as(content);
  auto added = store_->add(content, std::string("mirrel"), true, kMaxEntries);
  check(added.has_value(), "an in-memory add failed");
  const std::uint64_t id = added->entry.id;
  if (same) {
    check(!added->is_new && id == *same, "a duplicate was not moved to the top");
  } else {
    check(added->is_new && id > newest_id_, "a new entry did not get a new, larger id");
    newest_id_ = id;
  }
  check(model_.add(id, content, "mirrel", kMaxEntries) == added->dropped, "the wrong entries were dropped");
  compare();
  auto stored = store_->content(id);
  check(stored.has_value() && stored->has_value() && **stored == content, "the content did not come back as given");
  return success(id);
}

proto::Response Session::handle(const proto::Command& command) {
  const auto unknown = [](std::uint64_t id) { return failure("no entry with id " + std::to_string(id)); };
  if (const auto* c = std::get_if<proto::Copy>(&command)) {
    const md::ContentFilter& filter = *fixture().filter;
    const auto reason = filter.reject_text(c->text);
    if (md::is_blank(c->text)) {
      check(reason == "empty", "a blank text was not refused as empty");
    } else if (c->text.size() < 2) {
      check(reason == "too short", "a short text was not refused as too short");
    } else if (c->text.size() > 64) {
      check(reason == "too long", "a long text was not refused as too long");
    } else {
      check(!reason || reason == "ignore pattern", "an unknown refusal");
    }
    if (c->text.size() > kMaxTextBytes) return failure("text too long");
    // As a capture: what the filter refuses goes on the clipboard but not into the history.
    if (reason) return success();
    return copy(md::Content::text(c->text));
  }
  if (const auto* c = std::get_if<proto::CopyImage>(&command)) {
    auto bytes = base::base64_decode(c->data);
    if (!bytes) return failure("invalid base64 data: " + bytes.error());
    const std::string again = base::base64_encode(*bytes);
    check(again.size() == c->data.size(), "base64 re-encoded to another length");
    auto round_trip = base::base64_decode(again);
    check(round_trip.has_value() && *round_trip == *bytes, "base64 did not read back what it wrote");
    if (bytes->size() > kMaxImageBytes) return failure("image too large");
    if (bytes->empty()) return failure("empty image data");
    auto type = md::checked_image_type(c->mime_type, *bytes);
    if (!type) {
      check(type.error().size() <= 2 * md::kMaxImageTypeLength, "a refusal quotes an unbounded type");
      return failure(std::move(type.error()));
    }
    check(type->size() <= md::kMaxImageTypeLength && type->starts_with("image/"), "a false image type was kept");
    return copy(md::Content::image(std::move(*type), std::move(*bytes)));
  }
  if (const auto* h = std::get_if<proto::History>(&command)) {
    const auto entries = store_->history(h->limit).value();
    const auto all = store_->history(0).value();
    const std::size_t expected = h->limit == 0 ? all.size() : std::min<std::uint64_t>(h->limit, all.size());
    check(entries.size() == expected && std::equal(entries.begin(), entries.end(), all.begin()),
          "a limited history is not the start of the whole one");
    return success(entries_json(entries));
  }
  if (const auto* s = std::get_if<proto::Select>(&command)) {
    auto content = store_->content(s->id);
    check(content.has_value(), "reading a content failed");
    if (!*content) return unknown(s->id);
    check(model_.find(s->id) != nullptr && **content == model_.find(s->id)->content, "select found other content");
    auto moved = store_->touch(s->id);
    check(moved.has_value() && *moved && model_.touch(s->id), "select did not move the entry");
    compare();
    return success(s->id);
  }
  if (const auto* d = std::get_if<proto::Delete>(&command)) {
    auto removed = store_->remove(d->id);
    check(removed.has_value() && *removed == model_.remove(d->id), "delete disagrees with the model");
    check(!store_->find(d->id).value().has_value(), "a deleted entry is still found");
    compare();
    return *removed ? success() : unknown(d->id);
  }
  if (const auto* c = std::get_if<proto::ClearHistory>(&command)) {
    auto removed = store_->clear(c->keep_pinned);
    check(removed.has_value() && *removed == model_.clear(c->keep_pinned), "clear removed other entries");
    compare();
    return success(removed->size());
  }
  const auto* pin = std::get_if<proto::Pin>(&command);
  const auto* unpin = std::get_if<proto::Unpin>(&command);
  if (pin != nullptr || unpin != nullptr) {
    const std::uint64_t id = pin != nullptr ? pin->id : unpin->id;
    auto changed = store_->set_pinned(id, pin != nullptr);
    fuzz_model::Entry* entry = model_.find(id);
    check(changed.has_value() && *changed == (entry != nullptr), "pin disagrees with the model");
    if (entry != nullptr) entry->pinned = pin != nullptr;
    compare();
    return *changed ? success() : unknown(id);
  }
  if (std::holds_alternative<proto::ListPinned>(command)) return success(entries_json(store_->pinned().value()));
  if (const auto* s = std::get_if<proto::Search>(&command)) {
    auto found = store_->search(s->query, s->limit);
    check(found.has_value(), "a search failed");
    std::vector<std::uint64_t> ids;
    for (const auto& entry : *found) ids.push_back(entry.id);
    check(ids == model_.search(s->query, s->limit), "a search found other entries");
    return success(entries_json(*found));
  }
  if (const auto* s = std::get_if<proto::Subscribe>(&command)) {
    for (const auto& kind : s->events) {
      if (!mirrel::ipc::event_kind(kind)) return failure("unknown event kind: " + kind);
    }
    return success();
  }
  return success();  // paste, clear, status, reload, quit: nothing of the history changes
}

// One connection: `bytes` written and the writing side shut, the server pumped until it has
// answered and closed. What the client received is returned.
std::string exchange(md::Server& server, const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  check(fd >= 0, "no client socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  check(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "connect failed");

  std::size_t written = 0;
  bool shut = false;
  bool closed = false;
  std::string received;
  char buffer[4096];
  for (int turn = 0; turn < 400 && !closed; ++turn) {
    while (written < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
      if (n <= 0) break;  // full for now, or the server closed after its answer
      written += static_cast<std::size_t>(n);
    }
    if (written == bytes.size() && !shut) shut = ::shutdown(fd, SHUT_WR) == 0;

    std::vector<pollfd> fds = server.poll_fds();
    ::poll(fds.data(), fds.size(), turn < 4 ? 0 : 5);
    server.on_ready(fds);

    while (true) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      break;
    }
    // One reply line is all a client waits for; a subscriber's connection stays open until it
    // closes, as `mirrel watch` would.
    if (received.ends_with('\n')) break;
  }
  ::close(fd);
  // Every connection ends, answered or not, within a few turns of the client closing.
  for (int turn = 0; turn < 100 && server.client_count() > 0; ++turn) {
    std::vector<pollfd> fds = server.poll_fds();
    ::poll(fds.data(), fds.size(), 5);
    server.on_ready(fds);
  }
  check(server.client_count() == 0, "a connection was still open after its client left");
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  md::Server& server = *f.server;
  const std::filesystem::path path = server.path();
  Session session;

  std::optional<proto::Response> answer;
  std::optional<std::expected<proto::Command, proto::ReadError>> handed;
  int requests = 0;
  f.on_request = [&](md::ClientId client, std::expected<proto::Command, proto::ReadError> command) {
    ++requests;
    handed = command;
    answer = command ? session.handle(*command) : failure(command.error().description);
    if (command && std::holds_alternative<proto::Subscribe>(*command) && answer->success) {
      server.reply_and_subscribe(client, *answer, std::get<proto::Subscribe>(*command).events);
    } else {
      server.reply(client, *answer);
    }
  };

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto run = [&](std::string_view bytes) {
    answer.reset();
    handed.reset();
    requests = 0;
    const std::string_view line = bytes.substr(0, bytes.find('\n'));
    const std::string reply = exchange(server, path, bytes);
    if (line.size() > kMaxRequestBytes) {
      check(requests == 0, "an over-long line was handed over");
      check(reply == R"({"success":false,"data":null,"error":"request too long"})" "\n", "no refusal for a long line");
    } else if (bytes.empty()) {
      check(requests == 0 && reply.empty(), "a connection that sent nothing was answered");
    } else {
      check(requests == 1 && answer.has_value(), "a request line was not handed over exactly once");
      check(reply == proto::write_response(*answer) + '\n', "the reply line is not the answer");
      check(*handed == proto::read_command(line), "the server handed over another line than the first");
    }
  };

  // The whole input as it came, then each later line on its own, as the daemon's clients send them.
  run(input);
  std::size_t start = input.find('\n');
  for (std::size_t lines = 0; start != std::string_view::npos && lines < kMaxLines; ++lines) {
    const std::size_t end = input.find('\n', start + 1);
    const std::size_t stop = end == std::string_view::npos ? input.size() : end + 1;
    run(input.substr(start + 1, stop - start - 1));
    start = end;
  }
  f.on_request = nullptr;
  return 0;
}
