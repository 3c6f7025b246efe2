// The recording rules without X: an in-memory store, and a fake clipboard owner and monitor that
// note what they were asked.
#include "mirrel_daemon/recording/recording_rules.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using mirrel::Error;
using mirrel::config::Config;
using mirrel::daemon::Capture;
using mirrel::daemon::Content;
using mirrel::daemon::ContentFilter;
using mirrel::daemon::HandOver;
using mirrel::daemon::KeptClipboard;
using mirrel::daemon::RecordedHistory;
using mirrel::daemon::RecordingRules;
using mirrel::daemon::Selection;
using mirrel::daemon::Store;
using mirrel::daemon::WindowClass;

namespace {

// Windows of three programs.
constexpr xcb_window_t editor = 0x100;
constexpr xcb_window_t browser = 0x200;
constexpr xcb_window_t terminal = 0x300;

// What the fake owner was asked to take: the text, and the time (CurrentTime: through `take`).
struct Taken {
  std::string text;
  xcb_timestamp_t time;
  friend bool operator==(const Taken&, const Taken&) = default;
};

void PrintTo(const Taken& t, std::ostream* os) { *os << '"' << t.text << "\" at " << t.time; }

// The cases' steps reach the fixture's parts.
class Rules : public ::testing::Test {
 public:
  void SetUp() override { make(Config{}); }

  void make(const Config& config) {
    auto filter = ContentFilter::create(config);
    ASSERT_TRUE(filter.has_value()) << filter.error().message();
    rules_.reset();
    rules_.emplace(std::move(*filter), mirrel::daemon::recording_options(config), fakes_, fakes_);
  }

  // The history is the in-memory store (failing on demand), the rest notes what it was asked.
  struct Fakes final : RecordedHistory, KeptClipboard {
    explicit Fakes(Rules& test) : t(test) {}
    std::expected<Store::Added, Error> add(const Content& content, std::optional<std::string> source, bool deduplicate,
                                           std::uint64_t max_entries) override {
      if (t.store_fails_) return std::unexpected(Error::other("disk full"));
      return t.store_.add(content, std::move(source), deduplicate, max_entries);
    }
    std::expected<std::optional<Content>, Error> content(std::uint64_t id) override { return t.store_.content(id); }
    void added(const Store::Added& added) override { t.published_.push_back(added.entry.id); }
    void take(Content content, std::function<void(std::expected<void, Error>)> done) override {
      t.taken_.push_back({content.bytes, XCB_CURRENT_TIME});
      done({});
    }
    std::expected<void, Error> take_at(Content content, xcb_timestamp_t time) override {
      t.taken_.push_back({content.bytes, time});
      return {};
    }
    bool owns_clipboard() const override { return t.owns_clipboard_; }
    bool is_own_window(xcb_window_t) const override { return false; }
    void answer_hand_over(const HandOver&, bool kept) override { t.answers_.push_back(kept); }
    void save_clipboard(xcb_timestamp_t, std::vector<xcb_atom_t>, std::chrono::milliseconds,
                        std::function<void(std::expected<Capture, Error>)> done) override {
      t.saving_.push_back(std::move(done));
    }
    Rules& t;
  };

  // `owner` takes `selection` and its `text` is read, as the monitor reports it.
  void copy(xcb_window_t owner, std::string text, Selection selection = Selection::Clipboard) {
    rules_->on_owner_changed(selection, owner);
    rules_->on_capture(Capture{selection, Content::text(std::move(text)), WindowClass{"app", "App"}, owner, true});
  }

  std::vector<std::string> history_texts() const {
    std::vector<std::string> texts;
    const auto entries = store_.history(0).value();
    for (const auto& entry : entries) texts.push_back(entry.preview);
    return texts;
  }

  Store store_ = std::move(*Store::open_in_memory());
  Fakes fakes_{*this};
  std::optional<RecordingRules> rules_;
  bool store_fails_ = false;
  bool owns_clipboard_ = false;
  std::vector<std::uint64_t> published_;
  std::vector<Taken> taken_;
  std::vector<bool> answers_;
  std::vector<std::function<void(std::expected<Capture, Error>)>> saving_;
};

// The history already holds older copies of the leaving program and of others, and a later
// PRIMARY selection is newer than its last copy: only that last copy, exactly, comes back.
TEST_F(Rules, AnOwnerThatLeavesGetsExactlyItsNewestCopyBack) {
  struct Case {
    const char* name;
    xcb_timestamp_t time;  // of the loss; CurrentTime when polling
    std::string newest;    // the editor's last copy
  };
  const Case cases[] = {
      {"at the time of the loss", 4242, "editor third"},
      {"polling, at a time the owner learns", XCB_CURRENT_TIME, "editor third"},
      // Deduplicated: the copy is an older entry moved to the top, under its old id.
      {"a copy equal to an older entry", 4242, "browser first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_.clear(false).has_value());
    taken_.clear();
    make(Config{});
    copy(browser, "browser first");
    copy(editor, "editor first");
    copy(terminal, "terminal first");
    copy(editor, "editor second");
    copy(editor, c.newest);
    copy(terminal, "a later selection", Selection::Primary);
    rules_->on_owner_gone(Selection::Clipboard, editor, c.time, false);
    EXPECT_EQ(taken_, (std::vector<Taken>{{c.newest, c.time}}));
  }
}

// Which entry, if any, is kept when the editor goes, after what happened since its recorded copy.
TEST_F(Rules, TheKeptEntryFollowsWhatTheClipboardHolds) {
  struct Case {
    const char* name;
    std::function<void(Rules&)> since;
    bool closed_mid_read;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"nothing", [](Rules&) {}, false, "recorded"},
      {"another program copied", [](Rules& t) { t.copy(browser, "the browser's"); }, false, std::nullopt},
      {"another program copied and left first",
       [](Rules& t) {
         t.copy(browser, "the browser's");
         t.rules_->on_owner_changed(Selection::Clipboard, editor);
       },
       false, std::nullopt},
      {"it gave the clipboard up", [](Rules& t) { t.rules_->on_owner_changed(Selection::Clipboard, XCB_NONE); }, false,
       std::nullopt},
      // Its copy in reserve: the new one is unknown, so only a program that quit mid-read keeps it.
      {"it copied again, unread", [](Rules& t) { t.rules_->on_owner_changed(Selection::Clipboard, editor); }, false,
       std::nullopt},
      {"it copied again and quit while it was read",
       [](Rules& t) { t.rules_->on_owner_changed(Selection::Clipboard, editor); }, true, "recorded"},
      {"it copied again, an empty text", [](Rules& t) { t.copy(editor, ""); }, true, std::nullopt},
      {"it copied again, read late after a newer change",
       [](Rules& t) {
         t.rules_->on_owner_changed(Selection::Clipboard, editor);
         t.rules_->on_capture(Capture{Selection::Clipboard, Content::text("late"), std::nullopt, editor, false});
       },
       true, "recorded"},
      {"the daemon took the clipboard", [](Rules& t) { t.rules_->forget_clipboard(); }, false, std::nullopt},
      {"its entry was deleted", [](Rules& t) { t.rules_->entry_deleted(t.store_.history(1).value().at(0).id); }, false,
       std::nullopt},
      {"another entry was deleted", [](Rules& t) { t.rules_->entry_deleted(t.store_.history(0).value().back().id); },
       false, "recorded"},
      {"a PRIMARY selection", [](Rules& t) { t.copy(editor, "selected", Selection::Primary); }, false, "recorded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_.clear(false).has_value());
    taken_.clear();
    make(Config{});
    copy(terminal, "older");
    copy(editor, "recorded");
    c.since(*this);
    rules_->on_owner_gone(Selection::Clipboard, editor, 99, c.closed_mid_read);
    std::vector<Taken> expected;
    if (c.kept) expected.push_back({*c.kept, 99});
    EXPECT_EQ(taken_, expected);
  }
}

TEST_F(Rules, CapturesAreFilteredStoredAndPublished) {
  Config config;
  config.filters.ignore_patterns = {"^hunter\\d+$"};
  config.filters.ignore_classes = {"SecretApp"};
  config.history.max_entries = 2;
  make(config);

  EXPECT_TRUE(rules_->ignores_owner(WindowClass{"foo", "SecretApp"}));
  EXPECT_TRUE(rules_->ignores_owner(WindowClass{"secretapp", "Other"}));
  EXPECT_FALSE(rules_->ignores_owner(WindowClass{"foo", "Editor"}));
  EXPECT_FALSE(rules_->ignores_owner(std::nullopt));

  copy(editor, "one");
  copy(editor, "hunter22");
  copy(editor, "two");
  copy(editor, "one");  // deduplicated: moved to the top
  copy(editor, "three");
  EXPECT_EQ(history_texts(), (std::vector<std::string>{"three", "one"}));
  EXPECT_EQ(store_.history(0).value().at(0).source, std::optional<std::string>("App"));
  EXPECT_EQ(published_.size(), 4u);

  // A copy the filters refuse is what the clipboard holds now: the recorded one must not return.
  copy(editor, "hunter23");
  rules_->on_owner_gone(Selection::Clipboard, editor, 7, false);
  EXPECT_TRUE(taken_.empty());

  // A capture the store cannot keep is not kept alive either.
  store_fails_ = true;
  copy(browser, "lost");
  rules_->on_owner_gone(Selection::Clipboard, browser, 7, false);
  EXPECT_TRUE(taken_.empty());
}

TEST_F(Rules, HandOversAreKeptBeforeTheProgramIsAnswered) {
  const auto handed = [](std::string text) {
    return std::expected<Capture, Error>(
        Capture{Selection::Clipboard, Content::text(std::move(text)), WindowClass{"app", "App"}, editor});
  };
  // The clipboard is the daemon's already: kept as it is, without reading anything.
  owns_clipboard_ = true;
  rules_->on_hand_over(HandOver{});
  EXPECT_EQ(answers_, std::vector<bool>{true});
  EXPECT_TRUE(saving_.empty());
  owns_clipboard_ = false;
  answers_.clear();

  // At most eight programs wait at once; the ninth is refused at once.
  for (int i = 0; i < 9; ++i) rules_->on_hand_over(HandOver{});
  EXPECT_EQ(saving_.size(), 8u);
  EXPECT_EQ(answers_, std::vector<bool>{false});
  answers_.clear();

  saving_[0](handed("handed over"));
  saving_[1](handed(""));
  saving_[2](std::unexpected(Error::other("the owner marked its content secret")));
  EXPECT_EQ(answers_, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(taken_, (std::vector<Taken>{{"handed over", XCB_CURRENT_TIME}}));
  EXPECT_EQ(history_texts(), std::vector<std::string>{"handed over"});

  // Each answer frees its place for another program.
  answers_.clear();
  for (int i = 0; i < 4; ++i) rules_->on_hand_over(HandOver{});
  EXPECT_EQ(saving_.size(), 11u);
  EXPECT_EQ(answers_, std::vector<bool>{false});
}

}  // namespace
