// `mirrel search` and typing in the popup must agree on what matches, whatever bytes the text
// holds: the picker's filter against the daemon's history search on the same text and query.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/fold_case.hpp"
#include "base/utf8.hpp"
#include "list.hpp"
#include "mirrel_daemon/history/store.hpp"

namespace {

class SearchAgreement : public ::testing::Test {
 protected:
  // The history search on a one-entry history: the same rule the daemon answers `search` with.
  static bool daemon_matches(std::string_view text, std::string_view query) {
    auto store = mirrel::daemon::Store::open_in_memory();
    if (!store) ADD_FAILURE() << store.error().message();
    if (!store) return false;
    if (auto added = store->add(mirrel::daemon::Content::text(std::string(text)), std::nullopt, true, 0); !added) {
      ADD_FAILURE() << added.error().message();
      return false;
    }
    auto found = store->search(query, 0);
    if (!found) ADD_FAILURE() << found.error().message();
    return found && found->size() == 1;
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
};

TEST_F(SearchAgreement, PickerAndDaemonMatchTheSameTextsWithIllFormedBytes) {
  const struct {
    std::string text;
    std::string query;
    bool found;
  } cases[] = {
      {"x\xC3"
       "ABC",
       "abc", true},  // a lead byte must not swallow the letter after it
      {"\xE2\x82"
       "Zed",
       "zed", true},                          // a truncated sequence at the start
      {"Caf\xC3", "caf", true},               // a truncated sequence at the very end
      {"ok \xFF Done", "\uFFFD done", true},  // the stray byte reads as U+FFFD on both sides
      {"a\xC0\xAF"
       "b",
       "a\uFFFD\uFFFDb", true},  // an overlong form: one U+FFFD per byte
      {"\xED\xA0\x80"
       "X",
       "\uFFFD\uFFFD\uFFFDx", true},  // a surrogate: three bytes, three U+FFFD
      {"PLAIN", "plain", true},
      {"plain", "other", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daemon_matches(c.text, c.query), c.found) << "daemon: " << c.text;
    EXPECT_EQ(picker_matches(c.text, c.query), c.found) << "picker: " << c.text;
  }
}

}  // namespace
