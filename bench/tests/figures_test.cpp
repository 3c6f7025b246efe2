// The summary of runs: medians, quantiles and how each kind of figure reads in the table.
#include "clipboard/figures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace clipboard_bench {
namespace {

TEST(Statistics, MedianAveragesTheMiddleTwoOfAnEvenCount) {
  EXPECT_DOUBLE_EQ(median({5, 1, 3}), 3);
  EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_DOUBLE_EQ(median({}), 0);
}

TEST(Statistics, QuantileTakesTheNearestRank) {
  std::vector<double> values;
  for (int i = 100; i >= 1; --i) values.push_back(i);
  EXPECT_DOUBLE_EQ(quantile(values, 0.5), 50);
  EXPECT_DOUBLE_EQ(quantile(values, 0.99), 99);
  EXPECT_DOUBLE_EQ(quantile(values, 1.0), 100);
  EXPECT_DOUBLE_EQ(quantile({7}, 0.99), 7);
}

// The row of `label_start` in the table, from the first cell on.
std::string row(const std::string& table, std::string_view label_start) {
  const auto at = table.find(fmt::format("| {}", label_start));
  EXPECT_NE(at, std::string::npos) << label_start;
  if (at == std::string::npos) return {};
  const auto end = table.find('\n', at);
  return table.substr(at, end - at);
}

TEST(MarkdownTable, CellsShowMedianAndSpreadYesCountsAndMissingFigures) {
  ManagerResults a{"a", {}, 3, {}};
  a.runs = {{{Figure::CaptureEnd, 0.5}, {Figure::BurstLastRead, 1}, {Figure::KeepExited, 1}},
            {{Figure::CaptureEnd, 2.0}, {Figure::BurstLastRead, 0}, {Figure::KeepExited, 1}},
            {{Figure::CaptureEnd, 1.0}, {Figure::BurstLastRead, 1}, {Figure::KeepExited, 1}}};
  ManagerResults b{"b", {{{Figure::CaptureEnd, 4.0}, {Figure::BurstLastRead, 0}}}, 5, {}};
  const std::string table = markdown_table({a, b});

  EXPECT_EQ(table.substr(0, table.find('\n')), "| figure | a | b | target (mirrel) |");
  EXPECT_EQ(row(table, "capture: ownership change to end"),
            "| capture: ownership change to end of transfer, p50 of 50 copies (ms) | 1.00 [0.50..2.00] | 4.00 | < 1 |");
  EXPECT_EQ(row(table, "burst: last text read"), "| burst: last text read | 2/3 yes | no (0/1) | yes |");
  EXPECT_EQ(row(table, "keeping, owner process exited: paste"),
            "| keeping, owner process exited: paste gets the text | yes (3/3) | n/a | yes |");
  EXPECT_EQ(row(table, "completed runs"), "| completed runs | 3/3 | 1/5 | |");
}

TEST(MarkdownTable, HasOneRowPerFigure) {
  const std::string table = markdown_table({ManagerResults{"a", {}, 0, {}}});
  // Header, separator, the figures, completed runs.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), static_cast<long>(figure_table.size()) + 3);
}

TEST(NotesList, GroupsTheSameTextOfAManagerAcrossRuns) {
  ManagerResults a{"mirrel",
                   {},
                   3,
                   {{1, "exited with status 0 at start-up"},
                    {2, "exited with status 0 at start-up"},
                    {2, "no image entry"},
                    {3, "exited with status 0 at start-up"}}};
  ManagerResults b{"copyq", {}, 3, {{2, "no image entry"}}};
  EXPECT_EQ(notes_list({a, b}),
            "- mirrel, runs 1, 2, 3: exited with status 0 at start-up\n"
            "- mirrel, run 2: no image entry\n"
            "- copyq, run 2: no image entry\n");
  EXPECT_EQ(notes_list({ManagerResults{"clipit", {}, 1, {}}}), "");
}

}  // namespace
}  // namespace clipboard_bench
