// Labels and targets of the figures, and the summary table.
#include "clipboard/figures.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

namespace clipboard_bench {

const std::array<FigureInfo, 28> figure_table{{
    {Figure::CaptureFirstRequest, "capture: ownership change to first request, p50 of 50 copies (ms)", false, 2, ""},
    {Figure::CaptureEnd, "capture: ownership change to end of transfer, p50 of 50 copies (ms)", false, 2, "< 1"},
    {Figure::CaptureEndP90, "capture: ownership change to end of transfer, p90 of 50 copies (ms)", false, 2, ""},
    {Figure::CaptureMissed, "capture: copies never read (of 50)", false, 0, "0"},
    {Figure::BurstDistinct, "burst: distinct texts asked for (20 copies 10 ms apart)", false, 0, "20"},
    {Figure::BurstLastRead, "burst: last text read", true, 0, "yes"},
    {Figure::DragReads, "PRIMARY drag: text reads (30 changes in 300 ms)", false, 0, "1"},
    {Figure::DragLastRead, "PRIMARY drag: final text read", true, 0, "yes"},
    {Figure::KeepDestroyed, "keeping, owner window destroyed: paste gets the text", true, 0, "yes"},
    {Figure::KeepDestroyedMs, "keeping, owner window destroyed: time until it does (ms)", false, 1, "<= 2"},
    {Figure::KeepClosed, "keeping, owner connection closed: paste gets the text", true, 0, "yes"},
    {Figure::KeepClosedMs, "keeping, owner connection closed: time until it does (ms)", false, 1, "<= 2"},
    {Figure::KeepExited, "keeping, owner process exited: paste gets the text", true, 0, "yes"},
    {Figure::KeepExitedMs, "keeping, owner process exited: time until it does (ms)", false, 1, "<= 2"},
    {Figure::TextMs, "16 MiB text by INCR: transfer time, request to last chunk taken (ms)", false, 1, "< 50"},
    {Figure::TextFetches, "16 MiB text by INCR: times fetched", false, 0, "1"},
    {Figure::TextOwnerWaited, "16 MiB text by INCR: owner kept waiting > 1 s", true, 0, "no"},
    {Figure::PngMs, "PNG (14 MB) by INCR: transfer time (ms)", false, 1, "< 45"},
    {Figure::PngFetches, "PNG (14 MB) by INCR: times fetched", false, 0, "1"},
    {Figure::PngOwnerWaited, "PNG (14 MB) by INCR: owner kept waiting > 1 s", true, 0, "no"},
    {Figure::HintTextRead, "password hint offered: text read", true, 0, "no"},
    {Figure::HintAsked, "password hint offered: hint target asked for", true, 0, ""},
    {Figure::HistoryP50, "`history` 100 of 1000 entries over the socket, p50 (ms)", false, 3, "< 0.5"},
    {Figure::HistoryP99, "`history` 100 of 1000 entries over the socket, p99 (ms)", false, 3, ""},
    {Figure::SelectPngMs, "`select` of the PNG, then a requestor reads it all (ms)", false, 1, ""},
    {Figure::PeakRss, "peak RSS after the scenarios, process and children (MiB)", false, 1, "< 32"},
    {Figure::SteadyRss, "RSS after the idle window (MiB)", false, 1, "< 10"},
    {Figure::IdleCpu, "CPU time over the idle window (ms)", false, 1, "0"},
}};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

namespace {

std::string cell(const FigureInfo& info, const ManagerResults& manager) {
  std::vector<double> values;
  for (const RunFigures& run : manager.runs) {
    if (auto found = run.find(info.figure); found != run.end()) values.push_back(found->second);
  }
  if (values.empty()) return "n/a";
  if (info.yes_no) {
    const auto yes = std::count_if(values.begin(), values.end(), [](double v) { return v != 0; });
    if (yes == static_cast<std::ptrdiff_t>(values.size())) return fmt::format("yes ({}/{})", yes, values.size());
    if (yes == 0) return fmt::format("no (0/{})", values.size());
    return fmt::format("{}/{} yes", yes, values.size());
  }
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const double mid = median(values);
  if (values.size() == 1 || *low == *high) return fmt::format("{:.{}f}", mid, info.decimals);
  return fmt::format("{:.{}f} [{:.{}f}..{:.{}f}]", mid, info.decimals, *low, info.decimals, *high, info.decimals);
}

}  // namespace

std::string markdown_table(const std::vector<ManagerResults>& managers) {
  std::string out = "| figure |";
  for (const auto& m : managers) out += fmt::format(" {} |", m.name);
  out += " target (mirrel) |\n|---|";
  for (std::size_t i = 0; i < managers.size(); ++i) out += "---|";
  out += "---|\n";
  for (const FigureInfo& info : figure_table) {
    out += fmt::format("| {} |", info.label);
    for (const auto& m : managers) out += fmt::format(" {} |", cell(info, m));
    out += fmt::format(" {} |\n", info.target.empty() ? "" : info.target);
  }
  out += "| completed runs |";
  for (const auto& m : managers) out += fmt::format(" {}/{} |", m.runs.size(), m.attempted);
  out += " |\n";
  return out;
}

std::string notes_list(const std::vector<ManagerResults>& managers) {
  std::string out;
  for (const auto& m : managers) {
    std::vector<std::pair<std::string, std::vector<int>>> grouped;
    for (const RunNote& note : m.notes) {
      auto same = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return g.first == note.text; });
      if (same == grouped.end()) {
        grouped.push_back({note.text, {note.run}});
      } else if (same->second.back() != note.run) {
        same->second.push_back(note.run);
      }
    }
    for (const auto& [text, runs] : grouped) {
      out += fmt::format("- {}, run{} {}: {}\n", m.name, runs.size() == 1 ? "" : "s", fmt::join(runs, ", "), text);
    }
  }
  return out;
}

}  // namespace clipboard_bench
