// Fuzz target: the daemon's request handling. The input goes whole through the socket server's
// line handling (one connection, its first line read as a request, the rest discarded), then each
// further line as a request of its own; every request read is carried out by the daemon's own
// request unit on an in-memory history, with a clipboard that takes whatever it is given, and
// what it answered and stored is compared with a plain model. Each connection must get exactly
// the reply the unit gave, and then be closed.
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/base64.hpp"
#include "history_model.hpp"
#include "mirrel/config/types.hpp"
#include "mirrel/ipc/event_kind.hpp"
#include "mirrel/ipc/protocol.hpp"
#include "mirrel_daemon/content/image_type.hpp"
#include "mirrel_daemon/history/search_reader.hpp"
#include "mirrel_daemon/history/store.hpp"
#include "mirrel_daemon/recording/content_filter.hpp"
#include "mirrel_daemon/recording/recording_rules.hpp"
#include "mirrel_daemon/requests/requests.hpp"
#include "mirrel_daemon/socket/server.hpp"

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
  config.filters.ignore_patterns = {"^hunter\\d+$", "(?i)\\bpassw(or)?d\\b", "\\b(?:\\d{4}[ -]?){3}\\d{4}\\b", "(a+)+$",
                                    "\\p{Lu}{4}"};
  return config;
}

// The server and its socket folder live as long as the fuzzing process.
struct Fixture {
  std::filesystem::path dir;
  std::optional<md::Server> server;

  Fixture() {
    char pattern[] = "/tmp/mirrel-fuzz-XXXXXX";
    check(::mkdtemp(pattern) != nullptr, "no temporary folder");
    dir = pattern;
    md::ServerOptions options;
    options.path = dir / "mirrel.sock";
    options.max_request_bytes = kMaxRequestBytes;
    options.max_buffered_bytes = kMaxRequestBytes + 1;
    auto created = md::Server::create(options);
    check(created.has_value(), "the server did not start");
    server.emplace(std::move(*created));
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

md::ContentFilter filter() {
  auto compiled = md::ContentFilter::create(filter_config());
  check(compiled.has_value(), "the filter patterns did not compile");
  return std::move(*compiled);
}

// The same filter, for the checks.
const md::ContentFilter& checking_filter() {
  static const md::ContentFilter compiled = filter();
  return compiled;
}

// What stands for an image's picture here: its first bytes.
std::string picture_of(const md::Content& image) { return image.bytes.substr(0, 64); }

// The ports of one input's request unit: the server for replies (each noted), a clipboard that
// takes and pastes whatever it is asked once the request returns, a daemon that reloads and
// stops as told, and the in-memory store whose every addition is noted for the model.
class Ports final : public md::ReplySink,
                    public md::EventPublisher,
                    public md::RequestClipboard,
                    public md::DaemonControl,
                    public md::RecordedHistory,
                    public md::KeptClipboard,
                    public md::RemovalPurge {
 public:
  explicit Ports(md::Server& server) : server_(server) {
    auto opened = md::Store::open_in_memory();
    check(opened.has_value(), "an in-memory store did not open");
    store.emplace(std::move(*opened));
  }

  // Replies: to the server, and noted as the one line the client must receive.
  void reply(md::ClientId client, const proto::Response& response) override {
    note(proto::write_response(response));
    server_.reply(client, response);
  }
  void reply_text(md::ClientId client, std::string text) override {
    note(text);
    server_.reply_text(client, std::move(text));
  }
  void reply_and_subscribe(md::ClientId client, const proto::Response& response,
                           std::vector<std::string> kinds) override {
    note(proto::write_response(response));
    server_.reply_and_subscribe(client, response, std::move(kinds));
  }
  void publish(mirrel::ipc::EventKind, nlohmann::json) override {}

  // The clipboard answers after the request returned, as the daemon's owner and monitor do.
  void take(std::shared_ptr<const md::Content>, std::function<void(std::expected<void, mirrel::Error>)> done) override {
    later_.push_back([done = std::move(done)] { done({}); });
  }
  std::expected<void, mirrel::Error> clear() override { return {}; }
  void forget_recorded() override {}
  // An in-memory store leaves nothing on disk to purge: the removal's reply follows at once.
  void when_purged(std::function<void()> done) override { done(); }
  std::uint64_t paste(std::function<void(std::expected<std::string, mirrel::Error>)> done) override {
    later_.push_back([done = std::move(done)] { done(std::string("pasted")); });
    return ++pastes_;
  }
  void cancel_paste(std::uint64_t) override {}
  void finish() {
    for (auto& answer : std::exchange(later_, {})) answer();
  }

  nlohmann::json status() override { return nlohmann::json::object(); }
  std::expected<void, mirrel::Error> reload() override { return {}; }
  void stop() override {}

  std::expected<md::Store::Added, mirrel::Error> add(const md::Content& content, std::optional<std::string> source,
                                                     bool deduplicate, std::uint64_t max_entries) override {
    auto added = store->add(content, std::move(source), deduplicate, max_entries);
    check(added.has_value(), "an in-memory add failed");
    // The daemon's picture of a new image, made here at once from its first bytes.
    if (added->is_new && content.kind == md::ContentKind::Image) {
      check(store->set_thumbnail(added->entry.id, picture_of(content)).value_or(false), "a picture was not kept");
    }
    last_added = *added;
    return added;
  }
  std::expected<std::optional<md::Content>, mirrel::Error> content(std::uint64_t id) override {
    return store->content(id);
  }
  void added(const md::Store::Added&) override {}

  // Requests never make the rules keep or hand over the clipboard.
  void take(md::Content, std::function<void(std::expected<void, mirrel::Error>)>) override {
    check(false, "a request took the clipboard through the recording rules");
  }
  std::expected<void, mirrel::Error> take_at(md::Content, xcb_timestamp_t) override { return {}; }
  bool owns_clipboard() const override { return false; }
  bool is_own_window(xcb_window_t) const override { return false; }
  void answer_hand_over(const md::HandOver&, bool) override {}
  void save_clipboard(xcb_timestamp_t, std::vector<xcb_atom_t>, std::chrono::milliseconds,
                      std::function<void(std::expected<md::Capture, mirrel::Error>)>) override {}

  std::optional<md::Store> store;
  std::optional<std::string> answer;  // the reply text of the request under way
  std::optional<md::Store::Added> last_added;

 private:
  void note(std::string text) {
    check(!answer.has_value(), "a request was answered twice");
    answer = std::move(text);
  }

  md::Server& server_;
  std::vector<std::function<void()>> later_;
  std::uint64_t pastes_ = 0;
};

// One input's request unit on its own history, and the model of that history. Every request
// the server reads goes to the unit; what it answered and stored is then checked.
class Session final : public md::RequestHandler {
 public:
  explicit Session(md::Server& server)
      : ports_(server),
        rules_(filter(), md::RecordingOptions{true, kMaxEntries}, ports_, ports_),
        requests_(md::RequestPorts{*ports_.store, rules_, ports_, ports_, ports_, ports_, ports_},
                  md::RequestLimits{kMaxTextBytes, kMaxImageBytes}) {
    // A few entries, so that requests naming small ids find something.
    for (const char* text : {"first entry", "Second ENTRY", "third"}) {
      const md::Content content = md::Content::text(text);
      auto id = rules_.record(content, std::string("mirrel"));
      check(id.has_value(), "an in-memory add failed");
      model_.add(*id, content, "mirrel", kMaxEntries);
      newest_id_ = *id;
    }
    compare();
  }

  void on_request(md::ClientId client, std::expected<proto::Command, proto::ReadError> command) override {
    ++requests;
    handed = command;
    ports_.answer.reset();
    ports_.last_added.reset();
    requests_.on_request(client, command);
    ports_.finish();
    check(ports_.answer.has_value(), "a request was not answered");
    answer = *ports_.answer;
    auto response = proto::read_response(answer);
    check(response.has_value(), "a reply does not read back");
    if (!command) {
      check(!response->success && response->error == command.error().description, "a bad line got another answer");
    } else {
      follow(*command, *response);
    }
    compare();
  }
  void on_closed(md::ClientId client) override { requests_.on_closed(client); }

  int requests = 0;
  std::optional<std::expected<proto::Command, proto::ReadError>> handed;
  std::string answer;

 private:
  void follow(const proto::Command& command, const proto::Response& response);
  void added(const md::Content& content, const proto::Response& response);
  std::vector<std::uint64_t> ids_of(const proto::Response& response) const;
  void compare() const;

  Ports ports_;
  md::RecordingRules rules_;
  md::Requests requests_;
  fuzz_model::History model_;
  std::uint64_t newest_id_ = 0;
};

void Session::compare() const {
  const md::Store& store = *ports_.store;
  const auto entries = store.history(0).value();
  const auto& expected = model_.entries();
  check(entries.size() == expected.size() && store.size() == expected.size(), "the history has the wrong length");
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
  check(store.pinned_count().value() == pinned && store.pinned().value().size() == pinned, "the pinned count is wrong");
}

// A copy the unit recorded: the model records it too, deduplicated the same way.
void Session::added(const md::Content& content, const proto::Response& response) {
  check(response.success && response.data && response.data->is_number_unsigned(), "a recorded copy has no id");
  check(ports_.last_added.has_value(), "a copy answered with an id was not stored");
  const md::Store::Added& added = *ports_.last_added;
  const std::uint64_t id = response.data->get<std::uint64_t>();
  check(added.entry.id == id, "a copy answered with another id than it got");
  if (const std::optional<std::uint64_t> same = model_.same_as(content)) {
    check(!added.is_new && id == *same, "a duplicate was not moved to the top");
  } else {
    check(added.is_new && id > newest_id_, "a new entry did not get a new, larger id");
    newest_id_ = id;
  }
  check(model_.add(id, content, "mirrel", kMaxEntries) == added.dropped, "the wrong entries were dropped");
  auto stored = ports_.store->content(id);
  check(stored.has_value() && stored->has_value() && **stored == content, "the content did not come back as given");
}

// The ids of an entry list in a reply.
std::vector<std::uint64_t> Session::ids_of(const proto::Response& response) const {
  check(response.success && response.data.has_value(), "an entry list failed");
  auto entries = proto::read_history(*response.data);
  check(entries.has_value(), "an entry list does not read back");
  std::vector<std::uint64_t> ids;
  for (const auto& entry : *entries) ids.push_back(entry.id);
  return ids;
}

void Session::follow(const proto::Command& command, const proto::Response& response) {
  const auto refused = [&](std::string_view start) {
    return !response.success && response.error.value_or("").starts_with(start);
  };
  const auto unknown = [&](std::uint64_t id) { return refused("no entry with id " + std::to_string(id)); };
  if (const auto* c = std::get_if<proto::Copy>(&command)) {
    const auto reason = checking_filter().reject_text(c->text);
    if (md::is_blank(c->text)) {
      check(reason == "empty", "a blank text was not refused as empty");
    } else if (c->text.size() < 2) {
      check(reason == "too short", "a short text was not refused as too short");
    } else if (c->text.size() > 64) {
      check(reason == "too long", "a long text was not refused as too long");
    } else {
      check(!reason || reason == "ignore pattern", "an unknown refusal");
    }
    if (c->text.size() > kMaxTextBytes) return check(refused("text too long"), "an over-long text was taken");
    // As a capture: what the filter refuses goes on the clipboard but not into the history.
    if (reason)
      return check(response.success && (!response.data || *response.data == nullptr), "a filtered copy was recorded");
    return added(md::Content::text(c->text), response);
  }
  if (const auto* c = std::get_if<proto::CopyImage>(&command)) {
    auto bytes = base::base64_decode(c->data);
    if (!bytes) return check(refused("invalid base64 data: "), "bad base64 was taken");
    const std::string again = base::base64_encode(*bytes);
    check(again.size() == c->data.size(), "base64 re-encoded to another length");
    auto round_trip = base::base64_decode(again);
    check(round_trip.has_value() && *round_trip == *bytes, "base64 did not read back what it wrote");
    if (bytes->size() > kMaxImageBytes) return check(refused("image too large"), "an over-large image was taken");
    if (bytes->empty()) return check(refused("empty image data"), "an empty image was taken");
    auto type = md::checked_image_type(c->mime_type, *bytes);
    if (!type) {
      check(type.error().size() <= 2 * md::kMaxImageTypeLength, "a refusal quotes an unbounded type");
      return check(refused(type.error()), "a false image type was taken");
    }
    check(type->size() <= md::kMaxImageTypeLength && type->starts_with("image/"), "a false image type was kept");
    return added(md::Content::image(std::move(*type), std::move(*bytes)), response);
  }
  if (const auto* h = std::get_if<proto::History>(&command)) {
    std::vector<std::uint64_t> all;
    for (const auto& entry : model_.entries()) all.push_back(entry.id);
    const std::size_t expected = h->limit == 0 ? all.size() : std::min<std::uint64_t>(h->limit, all.size());
    const auto ids = ids_of(response);
    check(ids.size() == expected && std::equal(ids.begin(), ids.end(), all.begin()),
          "a limited history is not the start of the whole one");
    return;
  }
  if (const auto* s = std::get_if<proto::Select>(&command)) {
    if (model_.find(s->id) == nullptr) return check(unknown(s->id), "select of an unknown id succeeded");
    check(response.success && response.data == nlohmann::json(s->id) && model_.touch(s->id),
          "select did not move the entry");
    return;
  }
  if (const auto* d = std::get_if<proto::Delete>(&command)) {
    const bool known = model_.remove(d->id);
    check(known ? response.success : unknown(d->id), "delete disagrees with the model");
    check(!ports_.store->find(d->id).value().has_value(), "a deleted entry is still found");
    return;
  }
  if (const auto* c = std::get_if<proto::ClearHistory>(&command)) {
    const auto removed = model_.clear(c->keep_pinned);
    check(response.success && response.data == nlohmann::json(removed.size()), "clear removed other entries");
    return;
  }
  const auto* pin = std::get_if<proto::Pin>(&command);
  const auto* unpin = std::get_if<proto::Unpin>(&command);
  if (pin != nullptr || unpin != nullptr) {
    const std::uint64_t id = pin != nullptr ? pin->id : unpin->id;
    fuzz_model::Entry* entry = model_.find(id);
    check(entry != nullptr ? response.success : unknown(id), "pin disagrees with the model");
    if (entry != nullptr) entry->pinned = pin != nullptr;
    return;
  }
  if (std::holds_alternative<proto::ListPinned>(command)) {
    std::vector<std::uint64_t> pinned;
    for (const auto& entry : model_.entries()) {
      if (entry.pinned) pinned.push_back(entry.id);
    }
    const auto ids = ids_of(response);
    check(std::is_permutation(ids.begin(), ids.end(), pinned.begin(), pinned.end()), "the pinned list is wrong");
    return;
  }
  if (const auto* s = std::get_if<proto::Search>(&command)) {
    if (s->query.size() > md::kLongestQuery) return check(refused("search query too long"), "an over-long query ran");
    check(ids_of(response) == model_.search(s->query, s->limit), "a search found other entries");
    return;
  }
  if (const auto* s = std::get_if<proto::Show>(&command)) {
    const fuzz_model::Entry* entry = model_.find(s->id);
    if (entry == nullptr) return check(unknown(s->id), "show of an unknown id succeeded");
    check(response.success && response.data.has_value(), "show of a known entry failed");
    auto shown = proto::read_shown_entry(*response.data);
    check(shown.has_value() && shown->id == s->id, "a shown entry does not read back");
    const bool image = entry->content.kind == md::ContentKind::Image;
    check(shown->image == image, "a shown entry has the wrong kind");
    // Texts are recorded valid UTF-8 here, so they come back byte for byte, as images do.
    check(shown->bytes == entry->content.bytes, "a shown entry has other bytes");
    return;
  }
  if (const auto* t = std::get_if<proto::Thumbnail>(&command)) {
    const fuzz_model::Entry* entry = model_.find(t->id);
    if (entry == nullptr) return check(unknown(t->id), "thumbnail of an unknown id succeeded");
    check(response.success, "thumbnail of a known entry failed");
    auto picture = proto::read_thumbnail(response.data);
    check(picture.has_value(), "a picture does not read back");
    if (entry->content.kind != md::ContentKind::Image) return check(!*picture, "a text has a picture");
    check(*picture && (*picture)->id == t->id && (*picture)->png == picture_of(entry->content),
          "an image has another picture");
    return;
  }
  if (const auto* s = std::get_if<proto::Subscribe>(&command)) {
    bool known = true;
    for (const auto& kind : s->events) known = known && mirrel::ipc::event_kind(kind).has_value();
    check(known ? response.success : refused("unknown event kind: "), "subscribe disagrees on the kinds");
    return;
  }
  // paste, clear, status, reload, quit: nothing of the history changes, and each succeeds here.
  check(response.success, "a request that cannot fail here failed");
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
  Session session(server);
  server.set_handler(&session);

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto run = [&](std::string_view bytes) {
    session.requests = 0;
    session.handed.reset();
    const std::string_view line = bytes.substr(0, bytes.find('\n'));
    const std::string reply = exchange(server, path, bytes);
    if (line.size() > kMaxRequestBytes) {
      check(session.requests == 0, "an over-long line was handed over");
      check(reply == R"({"success":false,"data":null,"error":"request too long"})"
                     "\n",
            "no refusal for a long line");
    } else if (bytes.empty()) {
      check(session.requests == 0 && reply.empty(), "a connection that sent nothing was answered");
    } else {
      check(session.requests == 1, "a request line was not handed over exactly once");
      check(reply == session.answer + '\n', "the reply line is not the answer");
      check(*session.handed == proto::read_command(line), "the server handed over another line than the first");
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
  server.set_handler(nullptr);
  return 0;
}
