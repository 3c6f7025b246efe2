// The figures one run of the scenarios yields, their labels and targets, and the markdown table
// that sums up the runs of every manager.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace clipboard_bench {

enum class Figure {
  CaptureFirstRequest,
  CaptureEnd,
  CaptureEndP90,
  CaptureMissed,
  BurstDistinct,
  BurstLastRead,
  DragReads,
  DragLastRead,
  KeepDestroyed,
  KeepDestroyedMs,
  KeepClosed,
  KeepClosedMs,
  KeepExited,
  KeepExitedMs,
  TextMs,
  TextFetches,
  TextOwnerWaited,
  PngMs,
  PngFetches,
  PngOwnerWaited,
  HintTextRead,
  HintAsked,
  HistoryP50,
  HistoryP99,
  SelectPngMs,
  PeakRss,
  SteadyRss,
  IdleCpu,
};

/// How a figure reads in the table.
struct FigureInfo {
  Figure figure;
  std::string_view label;
  bool yes_no;  // 1 for yes, 0 for no: shown as the number of runs that said yes
  int decimals;
  std::string_view target;
};

/// Every figure in table order.
extern const std::array<FigureInfo, 28> figure_table;

/// The figures of one run; a figure a scenario could not give is absent.
using RunFigures = std::map<Figure, double>;

/// Something that went wrong in run `run`.
struct RunNote {
  int run = 0;
  std::string text;
};

/// The runs of one manager and what went wrong in them.
struct ManagerResults {
  std::string name;
  std::vector<RunFigures> runs;  // completed runs only
  int attempted = 0;
  std::vector<RunNote> notes;
};

/// The median of `values` (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);

/// The value at quantile `q` (0..1) of `values`, nearest rank; 0 for none.
double quantile(std::vector<double> values, double q);

/// One row per figure, one column per manager, then the target: "median [min..max]" over the
/// runs, "k/n" runs for yes-or-no figures, "n/a" where no run gave the figure.
std::string markdown_table(const std::vector<ManagerResults>& managers);

/// A markdown list of the notes, one item per manager and text with the runs it came up in, in
/// order of first appearance; empty when there are none.
std::string notes_list(const std::vector<ManagerResults>& managers);

}  // namespace clipboard_bench
