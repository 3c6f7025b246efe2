// The daemon's requests in process, without X or a socket: an in-memory history (or one on disk
// for searches beside the loop), the real recording rules, and a fake clipboard, replies and
// subscribers that note what they were asked.
#include "mirrel_daemon/requests/requests.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "search_gate.hpp"
#include "test_support/temp_dir.hpp"

namespace mirrel::daemon {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace proto = ipc::protocol;

const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0"s;

// CLIPBOARD as a list of what was taken; takes and pastes are answered when the test says so,
// never from within the request, as the daemon's owner and monitor answer.
class FakeClipboard final : public RequestClipboard {
 public:
  void take(std::shared_ptr<const Content> content, std::function<void(std::expected<void, Error>)> done) override {
    takes.push_back({std::move(content), std::move(done)});
  }
  std::expected<void, Error> clear() override {
    ++clears;
    return {};
  }
  void forget_recorded() override { ++forgets; }
  std::uint64_t paste(std::function<void(std::expected<std::string, Error>)> done) override {
    pastes.emplace(++last_paste, std::move(done));
    return last_paste;
  }
  void cancel_paste(std::uint64_t paste) override { pastes.erase(paste); }

  // Answers every take waiting: the clipboard becomes the content, or `failure`.
  void finish_takes(std::optional<std::string> failure = std::nullopt) {
    for (auto& take : std::exchange(takes, {})) {
      if (failure) {
        take.done(std::unexpected(Error::other(*failure)));
      } else {
        held = take.content->bytes;
        take.done({});
      }
    }
  }

  struct Take {
    std::shared_ptr<const Content> content;
    std::function<void(std::expected<void, Error>)> done;
  };
  std::vector<Take> takes;
  std::map<std::uint64_t, std::function<void(std::expected<std::string, Error>)>> pastes;
  std::uint64_t last_paste = 0;
  std::string held;
  int clears = 0;
  int forgets = 0;
};

class FakeReplies final : public ReplySink, public EventPublisher {
 public:
  void reply(ClientId client, const proto::Response& response) override { add(client, response); }
  void reply_text(ClientId client, std::string text) override {
    auto response = proto::read_response(text);
    ASSERT_TRUE(response.has_value()) << text;
    add(client, *response);
  }
  void reply_and_subscribe(ClientId client, const proto::Response& response, std::vector<std::string> kinds) override {
    add(client, response);
    subscribed[client] = std::move(kinds);
  }
  void publish(ipc::EventKind kind, nlohmann::json fields) override {
    events.push_back(std::string(ipc::event_name(kind)) + " " + fields.dump());
  }

  void add(ClientId client, const proto::Response& response) {
    EXPECT_FALSE(replies.contains(client)) << "client " << client << " was answered twice";
    replies[client] = response;
  }

  std::map<ClientId, proto::Response> replies;
  std::map<ClientId, std::vector<std::string>> subscribed;
  std::vector<std::string> events;
};

class FakeControl final : public DaemonControl {
 public:
  nlohmann::json status() override { return {{"socket", "/run/test.sock"}}; }
  std::expected<void, Error> reload() override {
    ++reloads;
    if (reload_fails) return std::unexpected(Error::config("bad configuration"));
    return {};
  }
  void stop() override { stopped = true; }
  int reloads = 0;
  bool reload_fails = false;
  bool stopped = false;
};

// Purges at once, as the daemon does for a small history, or holds the removals' replies until
// `finish` (a large one, purged in slices).
class FakePurges final : public RemovalPurge {
 public:
  void when_purged(std::function<void()> done) override {
    if (!hold) return done();
    waiting.push_back(std::move(done));
  }
  void finish() {
    auto done = std::move(waiting);
    waiting.clear();
    for (auto& d : done) d();
  }
  bool hold = false;
  std::vector<std::function<void()>> waiting;
};

class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { make(config::Config{}); }

  void make(const config::Config& config) {
    auto filter = ContentFilter::create(config);
    ASSERT_TRUE(filter.has_value()) << filter.error().message();
    requests_.reset();
    rules_.reset();
    rules_.emplace(std::move(*filter), recording_options(config), recorded_, kept_);
    requests_.emplace(RequestPorts{store_, *rules_, clipboard_, replies_, replies_, control_, purges_},
                      RequestLimits{100, 64});
  }

  // What the recording rules keep goes to the store, and is announced to the fake subscribers.
  struct Recorded final : RecordedHistory {
    explicit Recorded(RequestsTest& test) : t(test) {}
    std::expected<Store::Added, Error> add(const Content& content, std::optional<std::string> source, bool deduplicate,
                                           std::uint64_t max_entries) override {
      return t.store_.add(content, std::move(source), deduplicate, max_entries);
    }
    std::expected<std::optional<Content>, Error> content(std::uint64_t id) override { return t.store_.content(id); }
    void added(const Store::Added& added) override {
      t.replies_.publish(ipc::EventKind::Added, {{"id", added.entry.id}});
    }
    RequestsTest& t;
  };
  // Requests never make the rules keep or hand over the clipboard.
  struct Unused final : KeptClipboard {
    void take(Content, std::function<void(std::expected<void, Error>)>) override { ADD_FAILURE(); }
    std::expected<void, Error> take_at(Content, xcb_timestamp_t) override { return {}; }
    bool owns_clipboard() const override { return false; }
    bool is_own_window(xcb_window_t) const override { return false; }
    void answer_hand_over(const HandOver&, bool) override {}
    void save_clipboard(xcb_timestamp_t, std::vector<xcb_atom_t>, std::chrono::milliseconds,
                        std::function<void(std::expected<Capture, Error>)>) override {}
  };

  // Sends `command` as client `client` and returns its reply, if it came.
  std::optional<proto::Response> ask(ClientId client, proto::Command command) {
    requests_->on_request(client, std::move(command));
    return answered(client);
  }
  std::optional<proto::Response> answered(ClientId client) const {
    const auto found = replies_.replies.find(client);
    if (found == replies_.replies.end()) return std::nullopt;
    return found->second;
  }
  std::uint64_t add(const std::string& text) {
    return store_.add(Content::text(text), std::nullopt, true, 0)->entry.id;
  }
  std::vector<std::string> previews() const {
    std::vector<std::string> texts;
    const auto entries = store_.history(0).value();
    for (const auto& entry : entries) texts.push_back(entry.preview);
    return texts;
  }

  Store store_ = std::move(*Store::open_in_memory());
  FakeClipboard clipboard_;
  FakeReplies replies_;
  FakeControl control_;
  FakePurges purges_;
  Recorded recorded_{*this};
  Unused kept_;
  std::optional<RecordingRules> rules_;
  std::optional<Requests> requests_;
};

std::string error_of(const std::optional<proto::Response>& reply) {
  if (!reply) return "(no reply)";
  if (reply->success) return "(success)";
  return reply->error.value_or("(no error text)");
}

TEST_F(RequestsTest, CopyTakesTheClipboardFirstAndRecordsWhatTheFiltersLetThrough) {
  config::Config config;
  config.behavior.min_length = 3;
  make(config);
  struct Case {
    std::string text;
    bool recorded;
  };
  const Case cases[] = {{"kept text", true}, {"ab", false}, {" \n", false}, {"kept text", true}};
  ClientId client = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ++client;
    // Nothing is recorded or answered before the clipboard is ours.
    EXPECT_EQ(ask(client, proto::Copy{c.text}), std::nullopt);
    ASSERT_EQ(clipboard_.takes.size(), 1u);
    clipboard_.finish_takes();
    EXPECT_EQ(clipboard_.held, c.text);
    auto reply = answered(client);
    ASSERT_TRUE(reply && reply->success) << error_of(reply);
    EXPECT_EQ(reply->data.value_or(nullptr).is_number(), c.recorded);
  }
  // The second "kept text" moved the first to the top, deduplicated.
  EXPECT_EQ(previews(), std::vector<std::string>{"kept text"});
}

TEST_F(RequestsTest, ACopyWhoseTakeFailsIsAnErrorAndLeavesTheHistoryAsItWas) {
  EXPECT_EQ(ask(1, proto::Copy{"never kept"}), std::nullopt);
  clipboard_.finish_takes("another client took CLIPBOARD first");
  EXPECT_EQ(error_of(answered(1)), "another client took CLIPBOARD first");
  EXPECT_TRUE(previews().empty());
  EXPECT_TRUE(replies_.events.empty());
}

TEST_F(RequestsTest, RefusesBadRequestsBeforeTakingOrStoringAnything) {
  const std::string too_big_image = base::base64_encode(png + std::string(64, 'x'));
  struct Case {
    const char* name;
    proto::Command command;
    std::string error;
  };
  const Case cases[] = {
      {"text over the limit", proto::Copy{std::string(101, 'x')}, "text too long: 101 bytes (the limit is 100)"},
      {"image over the limit", proto::CopyImage{too_big_image, "image/png"},
       "image too large: 93 bytes (the limit is 64)"},
      {"not base64", proto::CopyImage{"@@@@", "image/png"}, "invalid base64 data: "},
      {"empty image", proto::CopyImage{"", "image/png"}, "empty image data"},
      {"bytes of another type", proto::CopyImage{base::base64_encode(png), "image/jpeg"}, ""},
      {"select of an unknown entry", proto::Select{99}, "no entry with id 99"},
      {"delete of an unknown entry", proto::Delete{99}, "no entry with id 99"},
      {"pin of an unknown entry", proto::Pin{99}, "no entry with id 99"},
      {"unpin of an unknown entry", proto::Unpin{99}, "no entry with id 99"},
      {"an unknown event kind", proto::Subscribe{{"added", "nonsense"}}, "unknown event kind: nonsense (known: "},
  };
  ClientId client = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = error_of(ask(++client, c.command));
    EXPECT_NE(error, "(success)");
    EXPECT_NE(error, "(no reply)");
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  EXPECT_TRUE(clipboard_.takes.empty());
  EXPECT_TRUE(previews().empty());
  EXPECT_TRUE(replies_.events.empty());
  EXPECT_TRUE(replies_.subscribed.empty());
  // A line the reader refused is answered with its description.
  requests_->on_request(++client, std::unexpected(proto::ReadError{"unknown command \"nap\""}));
  EXPECT_EQ(error_of(answered(client)), "unknown command \"nap\"");
}

// `show` gives back what was stored, past the preview's length and with its line breaks, without
// taking the clipboard; a text stored with bytes that are not UTF-8 comes back repaired, since a
// reply must be valid JSON.
TEST_F(RequestsTest, ShowAnswersOneEntryWholeWithoutTouchingTheClipboard) {
  std::string long_text;
  for (int line = 0; line < 400; ++line) long_text += "line " + std::to_string(line) + "\n\t  indented\n";
  const std::uint64_t text = add(long_text);
  const std::uint64_t image = store_.add(Content::image("image/png", png), std::nullopt, true, 0)->entry.id;
  auto broken = store_.add(Content::text("caf\xc3 ok \xff"), std::nullopt, true, 0);
  struct Case {
    const char* name;
    std::uint64_t id;
    proto::ShownEntry shown;
  };
  std::vector<Case> cases = {
      {"a long text", text, {text, false, "", long_text}},
      {"an image", image, {image, true, "image/png", png}},
  };
  if (broken) {
    cases.push_back({"a text that is not UTF-8",
                     broken->entry.id,
                     {broken->entry.id, false, "", "caf\xef\xbf\xbd ok \xef\xbf\xbd"}});
  }
  ClientId client = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = ask(++client, proto::Show{c.id});
    ASSERT_TRUE(reply && reply->success) << error_of(reply);
    ASSERT_TRUE(reply->data.has_value());
    auto shown = proto::read_shown_entry(*reply->data);
    ASSERT_TRUE(shown.has_value()) << shown.error().description;
    EXPECT_EQ(*shown, c.shown);
  }
  EXPECT_EQ(error_of(ask(++client, proto::Show{999})), "no entry with id 999");
  EXPECT_TRUE(clipboard_.takes.empty());
  EXPECT_TRUE(clipboard_.pastes.empty());
  EXPECT_TRUE(replies_.events.empty());
}

// `thumbnail` gives back the picture kept with an entry, null for an entry without one, and an
// error for an unknown id; nothing else is touched.
TEST_F(RequestsTest, ThumbnailAnswersThePictureKeptOrNull) {
  const std::uint64_t pictured = store_.add(Content::image("image/png", png), std::nullopt, true, 0)->entry.id;
  const std::uint64_t bare = store_.add(Content::image("image/png", png + "x"), std::nullopt, true, 0)->entry.id;
  const std::uint64_t text = add("a text");
  const std::string picture = png + "small picture";
  ASSERT_EQ(store_.set_thumbnail(pictured, picture), true);
  struct Case {
    const char* name;
    std::uint64_t id;
    std::optional<proto::EntryThumbnail> picture;
  };
  const Case cases[] = {
      {"an image with its picture", pictured, proto::EntryThumbnail{pictured, picture}},
      {"an image without one", bare, std::nullopt},
      {"a text", text, std::nullopt},
  };
  ClientId client = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = ask(++client, proto::Thumbnail{c.id});
    ASSERT_TRUE(reply && reply->success) << error_of(reply);
    auto read = proto::read_thumbnail(reply->data);
    ASSERT_TRUE(read.has_value()) << read.error().description;
    EXPECT_EQ(*read, c.picture);
  }
  EXPECT_EQ(error_of(ask(++client, proto::Thumbnail{999})), "no entry with id 999");
  EXPECT_TRUE(clipboard_.takes.empty());
  EXPECT_TRUE(replies_.events.empty());
}

// A history written elsewhere may hold a picture longer than any the daemon makes: it is not
// sent, so no reply outgrows what a client reads.
TEST_F(RequestsTest, ThumbnailNeverSendsAPictureLongerThanTheBound) {
  test_support::TempDir dir;
  const auto path = dir.path() / "history.sqlite3";
  std::uint64_t id = 0;
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    id = store->add(Content::image("image/png", png), std::nullopt, true, 0)->entry.id;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string insert = "INSERT INTO thumbnails (id, png) VALUES (" + std::to_string(id) + ", zeroblob(" +
                             std::to_string(proto::kMaxThumbnailBytes + 1) + "))";
  EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto store = Store::open(path);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  Requests requests(RequestPorts{*store, *rules_, clipboard_, replies_, replies_, control_, purges_},
                    RequestLimits{100, 64});
  requests.on_request(1, proto::Thumbnail{id});
  auto reply = answered(1);
  ASSERT_TRUE(reply && reply->success) << error_of(reply);
  EXPECT_EQ(reply->data.value_or(nullptr), nullptr);
}

TEST_F(RequestsTest, EntryRequestsChangeTheHistoryAndTellTheSubscribers) {
  const std::uint64_t first = add("first");
  const std::uint64_t second = add("second");
  auto pinned = ask(1, proto::Pin{first});
  ASSERT_TRUE(pinned && pinned->success) << error_of(pinned);
  auto listed = ask(2, proto::ListPinned{});
  ASSERT_TRUE(listed && listed->success);
  EXPECT_EQ(proto::read_history(*listed->data)->at(0).id, first);

  EXPECT_EQ(ask(3, proto::Select{first}), std::nullopt);
  clipboard_.finish_takes();
  auto selected = answered(3);
  ASSERT_TRUE(selected && selected->success) << error_of(selected);
  EXPECT_EQ(clipboard_.held, "first");
  EXPECT_EQ(previews(), (std::vector<std::string>{"first", "second"}));

  auto deleted = ask(4, proto::Delete{second});
  ASSERT_TRUE(deleted && deleted->success) << error_of(deleted);
  auto cleared = ask(5, proto::ClearHistory{true});
  ASSERT_TRUE(cleared && cleared->success);
  EXPECT_EQ(cleared->data, nlohmann::json(0));  // only the pinned entry was left
  EXPECT_EQ(clipboard_.forgets, 1);             // nothing cleared comes back on the clipboard
  EXPECT_EQ(previews(), std::vector<std::string>{"first"});
  EXPECT_EQ(replies_.events, (std::vector<std::string>{
                                 "pinned {\"id\":" + std::to_string(first) + "}",
                                 "selected {\"id\":" + std::to_string(first) + "}",
                                 "deleted {\"id\":" + std::to_string(second) + "}",
                                 "cleared {\"keep_pinned\":true,\"removed\":0}",
                             }));
}

// A removal is answered only once its purge is over; the entry is gone from the history (and
// announced) before, and other requests are answered meanwhile.
TEST_F(RequestsTest, RemovalsAreAnsweredOnceTheirPurgeIsDone) {
  purges_.hold = true;
  const std::uint64_t first = add("first");
  add("second");
  EXPECT_EQ(ask(1, proto::Delete{first}), std::nullopt);
  EXPECT_EQ(previews(), std::vector<std::string>{"second"});
  EXPECT_EQ(ask(2, proto::ClearHistory{false}), std::nullopt);
  auto listed = ask(3, proto::History{0});
  ASSERT_TRUE(listed && listed->success) << error_of(listed);
  EXPECT_EQ(replies_.events.size(), 2u);
  purges_.finish();
  auto deleted = answered(1);
  ASSERT_TRUE(deleted && deleted->success) << error_of(deleted);
  auto cleared = answered(2);
  ASSERT_TRUE(cleared && cleared->success) << error_of(cleared);
  EXPECT_EQ(cleared->data, nlohmann::json(1));
}

TEST_F(RequestsTest, DaemonWideRequestsGoThroughTheControl) {
  auto status = ask(1, proto::Status{});
  ASSERT_TRUE(status && status->success);
  EXPECT_EQ(status->data->at("socket"), "/run/test.sock");
  EXPECT_EQ(status->data->at("entries"), 0);
  EXPECT_TRUE(status->data->at("database").is_null());

  control_.reload_fails = true;
  EXPECT_EQ(error_of(ask(2, proto::Reload{})), "configuration error: bad configuration");
  control_.reload_fails = false;
  auto reloaded = ask(3, proto::Reload{});
  EXPECT_TRUE(reloaded && reloaded->success);
  EXPECT_EQ(control_.reloads, 2);

  auto clear = ask(4, proto::Clear{});
  EXPECT_TRUE(clear && clear->success);
  EXPECT_EQ(clipboard_.clears, 1);

  auto subscribed = ask(5, proto::Subscribe{{"added"}});
  EXPECT_TRUE(subscribed && subscribed->success);
  EXPECT_EQ(replies_.subscribed.at(5), std::vector<std::string>{"added"});

  // `quit` is answered before the daemon is told to stop.
  auto quit = ask(6, proto::Quit{});
  EXPECT_TRUE(quit && quit->success);
  EXPECT_TRUE(control_.stopped);
}

TEST_F(RequestsTest, APasteIsAnsweredLaterAndDroppedWhenItsClientGoes) {
  EXPECT_EQ(ask(1, proto::Paste{}), std::nullopt);
  EXPECT_EQ(ask(2, proto::Paste{}), std::nullopt);
  ASSERT_EQ(clipboard_.pastes.size(), 2u);
  requests_->on_closed(2);
  ASSERT_EQ(clipboard_.pastes.size(), 1u) << "the gone client's paste was not cancelled";
  clipboard_.pastes.begin()->second("pasted text");
  auto reply = answered(1);
  ASSERT_TRUE(reply && reply->success);
  EXPECT_EQ(reply->data, nlohmann::json("pasted text"));
  EXPECT_EQ(answered(2), std::nullopt);
  // The answered paste is forgotten: its client closing now cancels nothing.
  clipboard_.pastes.clear();
  requests_->on_closed(1);
}

// Whatever a stored entry holds, an entry list is valid UTF-8 and every field within its bound,
// cut at a character boundary.
TEST(EntriesReply, RepairsAndBoundsEveryField) {
  struct Case {
    const char* name;
    proto::EntryInfo entry;
    std::size_t most_preview, most_type, most_source;
  };
  std::string accents = "a";
  for (int i = 0; i < 1000; ++i) accents += "\u00e9";
  const Case cases[] = {
      {"invalid bytes everywhere",
       {1, "pre\xffview", "image/\xc3", 5, "2024\xfe", false,
        "App\xc0\xaf"
        "Class"},
       1024,
       64,
       1024},
      {"long fields cut at a character boundary",
       {2, accents, std::string(100, 't'), 5, std::string(100, '1'), false, accents},
       1024,
       64,
       1024},
      {"an unbounded source of invalid bytes",
       {3, "p", "text/plain", 1, "t", false, std::string(5000, '\xff')},
       1024,
       64,
       1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = entries_reply({c.entry});
    auto reply = proto::read_response(text);
    ASSERT_TRUE(reply.has_value()) << reply.error().description;
    auto entries = proto::read_history(*reply->data);
    ASSERT_TRUE(entries.has_value());
    const auto& entry = entries->at(0);
    const std::string ellipsis = "\u2026";
    for (const auto& [field, most] :
         {std::pair{entry.preview, c.most_preview}, std::pair{entry.content_type, c.most_type},
          std::pair{entry.timestamp, std::size_t{64}}, std::pair{entry.source.value_or(""), c.most_source}}) {
      EXPECT_TRUE(base::utf8::is_valid(field)) << field;
      EXPECT_LE(field.size(), most + ellipsis.size()) << field;
      if (field.size() > most) {
        EXPECT_TRUE(field.ends_with(ellipsis)) << field;
      }
    }
  }
}

// Searches beside the loop, held by a FIFO the reader waits on before each search: the unit's
// own setup, so no daemon is needed to hold one.
class HeldSearch : public RequestsTest {
 protected:
  void SetUp() override {
    auto store = Store::open(dir_.path() / "history.sqlite3");
    ASSERT_TRUE(store.has_value()) << store.error().message();
    store_ = std::move(*store);
    RequestsTest::SetUp();
    add("a needle in the history");
    gate_ = dir_.path() / "search-gate";
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0) << std::strerror(errno);
    SearchReader::Options options;
    options.gate = gate_;
    auto reader = SearchReader::start(dir_.path() / "history.sqlite3", options);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    requests_->search_beside(std::move(*reader));
  }

  // A search is held once this returns, until a byte is written to the gate.
  base::UniqueFd held_search() const { return testing::held_search(gate_); }

  // Answers the searches the reader finished until `client` has its reply (10 s at most).
  std::optional<proto::Response> search_reply(ClientId client) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!answered(client) && std::chrono::steady_clock::now() < until) {
      pollfd p{requests_->searches_fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) requests_->answer_searches();
    }
    return answered(client);
  }

  test_support::TempDir dir_;
  std::filesystem::path gate_;
};

TEST_F(HeldSearch, OtherRequestsAreAnsweredWhileASearchIsHeld) {
  EXPECT_EQ(ask(1, proto::Search{"needle", 0}), std::nullopt);
  base::UniqueFd gate = held_search();
  ASSERT_TRUE(gate);
  EXPECT_EQ(ask(2, proto::Search{"needle", 0}), std::nullopt);
  requests_->on_closed(2);  // queued behind the held one: dropped, never answered
  auto listed = ask(3, proto::History{0});
  ASSERT_TRUE(listed && listed->success);
  EXPECT_EQ(answered(1), std::nullopt);

  ASSERT_EQ(::write(gate.get(), "xx", 2), 2);
  auto found = search_reply(1);
  ASSERT_TRUE(found && found->success) << error_of(found);
  EXPECT_EQ(proto::read_history(*found->data)->at(0).preview, "a needle in the history");
  requests_->stop_searches();
  EXPECT_EQ(answered(2), std::nullopt);
}

TEST_F(HeldSearch, AStopTellsTheClientOfAHeldSearch) {
  EXPECT_EQ(ask(1, proto::Search{"needle", 0}), std::nullopt);
  base::UniqueFd gate = held_search();
  ASSERT_TRUE(gate);
  requests_->stop_searches();
  EXPECT_EQ(error_of(answered(1)), "the daemon is stopping");
  // Without a reader, searches run on the loop.
  auto found = ask(2, proto::Search{"needle", 0});
  ASSERT_TRUE(found && found->success) << error_of(found);
}

}  // namespace
}  // namespace mirrel::daemon
