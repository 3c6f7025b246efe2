// `mirrel search` and typing in the popup must agree on what matches, whatever bytes the text
// holds: the picker's filter against the daemon's search function on the same text and query.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/fold_case.hpp"
#include "base/utf8.hpp"
#include "list.hpp"
#include "mirrel_daemon/history/fold_contains.hpp"

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

class SearchAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
    ASSERT_EQ(mirrel::daemon::register_fold_contains(db_.get()), SQLITE_OK);
  }

  // The history search's test: the query is folded once, then each text inside SQLite.
  bool daemon_matches(std::string_view text, std::string_view query) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT fold_contains(?1, ?2)", -1, &statement, nullptr), SQLITE_OK);
    const std::string folded = base::fold_case(query);
    sqlite3_bind_blob(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    const bool found = sqlite3_column_int(statement, 0) == 1;
    sqlite3_finalize(statement);
    return found;
  }

  // The popup's filter, with the query typed one character at a time.
  static bool picker_matches(std::string text, std::string_view query) {
    auto list = mirrel_picker::ListState::with_items({{1, std::move(text), "text", false, std::nullopt}});
    while (!query.empty()) {
      const auto c = base::utf8::decode(query);
      if (!c) ADD_FAILURE() << "the query must be valid UTF-8";
      if (!c) return false;
      list.insert_char(c->code_point);
      query.remove_prefix(c->length);
    }
    return list.filtered().size() == 1;
  }

  std::unique_ptr<sqlite3, CloseDb> db_;
};

TEST_F(SearchAgreement, PickerAndDaemonMatchTheSameTextsWithIllFormedBytes) {
  const struct {
    std::string text;
    std::string query;
    bool found;
  } cases[] = {
      {"x\xC3" "ABC", "abc", true},           // a lead byte must not swallow the letter after it
      {"\xE2\x82" "Zed", "zed", true},         // a truncated sequence at the start
      {"Caf\xC3", "caf", true},                // a truncated sequence at the very end
      {"ok \xFF Done", "\uFFFD done", true},   // the stray byte reads as U+FFFD on both sides
      {"a\xC0\xAF" "b", "a\uFFFD\uFFFDb", true},  // an overlong form: one U+FFFD per byte
      {"\xED\xA0\x80" "X", "\uFFFD\uFFFD\uFFFDx", true},  // a surrogate: three bytes, three U+FFFD
      {"PLAIN", "plain", true},
      {"plain", "other", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daemon_matches(c.text, c.query), c.found) << "daemon: " << c.text;
    EXPECT_EQ(picker_matches(c.text, c.query), c.found) << "picker: " << c.text;
  }
}

}  // namespace
