// Case folding for search: the full lower-case mapping on repaired UTF-8.
#include "base/fold_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using base::fold_case;

namespace {

TEST(FoldCase, LowerCasesUnicodeKeepingNulBytesAndRepairingBadBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"ÉCOLE", "école"},
      {"HeLLo WORLD", "hello world"},
      {"ΑΒΓ ДЖЯ", "αβγ джя"},
      {"\u0130", "i\u0307"},  // the full mapping: one character becomes two
      {std::string("A\0B\0", 4), std::string("a\0b\0", 4)},
      {"A\xFF", "a\uFFFD"},
      {"", ""},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(fold_case(text), folded) << text;
}

}  // namespace
