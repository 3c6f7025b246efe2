// Search through the trigram index gives exactly what testing every entry by the rule gives:
// fold_case on text (an image's preview) and source, a substring test, newest first, at most limit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fold_case.hpp"
#include "mirrel_daemon/content/preview.hpp"
#include "mirrel_daemon/history/store.hpp"

using base::fold_case;
using mirrel::daemon::Content;
using mirrel::daemon::Store;
using mirrel::ipc::protocol::EntryInfo;

namespace {

struct Entry {
  Content content;
  std::optional<std::string> source;
};

using namespace std::string_literals;

const std::vector<Entry>& table() {
  static const std::vector<Entry> entries = {
      {Content::text("L'École est fermée"), "Firefox"},
      {Content::text("ÉCOLE"), std::nullopt},
      {Content::text("Äpfel und Birnen"), "Kate"},
      {Content::text("äpfel"), "ÄÖÜ"},
      {Content::text("ΣΊΣΥΦΟΣ"), std::nullopt},
      {Content::text("σίσυφος ς"), "Term"},
      {Content::text("İstanbul"), std::nullopt},
      {Content::text("istanbul"), "İ"},
      {Content::text("Straße"), std::nullopt},
      {Content::text("STRASSE"), "ß"},
      {Content::text("a"), std::nullopt},
      {Content::text("ab"), "b"},
      {Content::text("x\0yZ"s), std::nullopt},
      {Content::text("ZZ Top, YY"), "ZZ"},
      {Content::text("say \"quoted\" * OR NEAR"), "Y"},
      {Content::text("\xff\xfe broken \xc3 UTF-8"), std::nullopt},
      {Content::image("image/png", "\x89PNG Straße bytes"), "Gimp"},
      {Content::text("end with é"), "ends É"},
      {Content::text(""), std::nullopt},
      // Longer than the index keeps: tested on its content.
      {Content::text(std::string(300'000, 'q') + " ÜBERLANG\0Ende"s), "Long"},
  };
  return entries;
}

const std::vector<std::string>& queries() {
  static const std::vector<std::string> all = {
      // one character
      "é",
      "É",
      "ä",
      "Ä",
      "σ",
      "ς",
      "Σ",
      "İ",
      "i",
      "ß",
      "a",
      "b",
      "z",
      "Z",
      "y",
      "Y",
      "\"",
      "*",
      "\0"s,
      "\xff",
      "1",
      "ñ",
      // two
      "ab",
      "ss",
      "SS",
      "i\xcc\x87",
      "zz",
      "ZZ",
      "yz",
      "é$",
      "\0y"s,
      "ος",
      "le",
      "1#",
      // three or more
      "école",
      "ÉCOLE",
      "fermée",
      "straße",
      "STRASSE",
      "İstanbul",
      "i\xcc\x87st",
      "σίσυφος",
      "ΣΊΣΥΦΟΣ",
      "φος",
      "\"quoted\"",
      "* or",
      "x\0yz"s,
      "zz top",
      "png",
      "image/png",
      "with é",
      "nowhere at all",
      "äöü",
      "12#",
      "bytes",
      "überlang",
      "qqq",
      "\0en"s,
      "ü",
      "qq",
  };
  return all;
}

class IndexedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open_in_memory();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    store_.emplace(std::move(*opened));
    // More entries than the newest-first pass tests, so limited queries also reach the index.
    for (int i = 0; i < 5000; ++i) put({Content::text(fmt::format("{}#", i)), std::nullopt});
    for (const Entry& entry : table()) put(entry);
    for (int i = 0; i < 20; ++i) put({Content::text(fmt::format("{}#", i * 7)), std::nullopt});  // moved up
    const std::vector<EntryInfo> entries = store_->history(0).value();
    for (const EntryInfo& entry : entries) newest_first_.push_back(entry.id);
  }
  void put(const Entry& entry) {
    auto added = store_->add(entry.content, entry.source, true, 0);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    const bool image = entry.content.kind == mirrel::daemon::ContentKind::Image;
    folded_[added->entry.id] = {fold_case(image ? added->entry.preview : entry.content.bytes),
                                entry.source ? std::optional(fold_case(*entry.source)) : std::nullopt};
  }
  // Every entry tested by the rule, newest first.
  std::vector<std::uint64_t> scan(const std::string& query, std::uint64_t limit) const {
    const std::string needle = fold_case(query);
    std::vector<std::uint64_t> found;
    for (std::uint64_t id : newest_first_) {
      if (limit != 0 && found.size() == limit) break;
      const auto& [text, source] = folded_.at(id);
      if (text.find(needle) != std::string::npos || (source && source->find(needle) != std::string::npos)) {
        found.push_back(id);
      }
    }
    return found;
  }
  std::vector<std::uint64_t> search(const std::string& query, std::uint64_t limit) const {
    auto found = store_->search(query, limit);
    EXPECT_TRUE(found.has_value()) << found.error().message();
    std::vector<std::uint64_t> ids;
    if (found)
      for (const EntryInfo& entry : *found) ids.push_back(entry.id);
    return ids;
  }

  std::optional<Store> store_;
  // Each entry's text (an image's preview) and source, folded.
  std::map<std::uint64_t, std::pair<std::string, std::optional<std::string>>> folded_;
  std::vector<std::uint64_t> newest_first_;
};

TEST_F(IndexedSearch, EqualsTheFullScanForOneTwoAndMoreCharacters) {
  for (const std::string& query : queries()) {
    for (std::uint64_t limit : {0, 1, 3, 100}) {
      SCOPED_TRACE(fmt::format("query \"{}\" limit {}", query, limit));
      EXPECT_EQ(search(query, limit), scan(query, limit));
    }
  }
  // The table finds what it should: the rule is not trivially empty on both sides.
  EXPECT_EQ(search("ÉCOLE", 0).size(), 2u);
  EXPECT_EQ(search("İ", 0).size(), 2u);
  EXPECT_EQ(search("ς", 0).size(), 2u);
  EXPECT_EQ(search("\0y"s, 0).size(), 1u);
  EXPECT_EQ(search("\0en"s, 0).size(), 1u);
}

TEST_F(IndexedSearch, FollowsRemovalsMovesAndNewSources) {
  const auto first = search("birnen", 0);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(store_->remove(first[0]), true);
  EXPECT_TRUE(search("birnen", 0).empty());
  EXPECT_TRUE(search("bi", 0).empty());

  // A duplicate copied from another program is found by its new source, no longer by the old one.
  ASSERT_TRUE(store_->add(Content::text("ÉCOLE"), "Neovim", true, 0));
  EXPECT_EQ(search("neovim", 0).size(), 1u);
  EXPECT_EQ(search("ÉCOLE", 1), search("neovim", 1));
  ASSERT_TRUE(store_->clear(false));
  EXPECT_TRUE(search("é", 0).empty());
}

}  // namespace
