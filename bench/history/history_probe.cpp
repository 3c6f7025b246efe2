// history-probe: runs the built `mirrel daemon` on a history made by history-generator and
// measures it over its socket, for one column of the growth table.
//
// Usage: history-probe --mirrel PATH --dir DIR --entries N [--timeout-ms MS] [--budget-ms MS] [--runs N]
//   DIR holds the daemon's folders: run/ (0700, the socket), config/mirrel/config.toml,
//   data/mirrel/history.sqlite3 (the history, N entries), home/. DISPLAY names the X server.
//   --timeout-ms: one request's longest wait (default 5000); --budget-ms: how long a series of
//   requests may start new ones (default 3000); --runs: the most requests in a series (100).
// Prints one row per figure: "label<TAB>target<TAB>value"; notes on standard error as "note: ...".
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clipboard/figures.hpp"
#include "clipboard/monotonic.hpp"
#include "clipboard/process_group.hpp"
#include "history/capture_while_searching.hpp"
#include "history/probe_requests.hpp"
#include "history/sample_history.hpp"

namespace {

using namespace std::chrono_literals;
using clipboard_bench::ms_between;
using clipboard_bench::now_ns;
using clipboard_bench::ProcessGroup;
using history_bench::Series;
using history_bench::proto::Command;

struct Options {
  std::string mirrel;
  std::filesystem::path dir;
  std::uint64_t entries = 0;
  std::chrono::milliseconds timeout{5000};
  std::chrono::milliseconds budget{3000};
  int runs = 100;
};

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoull(std::string(text));
}

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  if (argc % 2 == 0) return std::nullopt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string_view value = argv[i + 1];
    if (name == "--mirrel") {
      options.mirrel = value;
    } else if (name == "--dir") {
      options.dir = value;
    } else if (auto n = number(value); !n) {
      return std::nullopt;
    } else if (name == "--entries") {
      options.entries = *n;
    } else if (name == "--timeout-ms" && *n > 0) {
      options.timeout = std::chrono::milliseconds(*n);
    } else if (name == "--budget-ms") {
      options.budget = std::chrono::milliseconds(*n);
    } else if (name == "--runs" && *n > 0 && *n <= 10000) {
      options.runs = static_cast<int>(*n);
    } else {
      return std::nullopt;
    }
  }
  if (options.mirrel.empty() || options.dir.empty() || options.entries == 0) return std::nullopt;
  return options;
}

// Milliseconds with as many decimals as a reader needs.
std::string ms_text(double ms) {
  if (ms < 1) return fmt::format("{:.3f}", ms);
  if (ms < 10) return fmt::format("{:.2f}", ms);
  if (ms < 100) return fmt::format("{:.1f}", ms);
  return fmt::format("{:.0f}", ms);
}

std::string over(std::chrono::milliseconds limit) {
  return fmt::format("> {:g} s", static_cast<double>(limit.count()) / 1000);
}

struct Row {
  std::string label;
  std::string target;
  std::string value = "n/a";
};

class Probe {
 public:
  explicit Probe(Options options) : options_(std::move(options)) {}

  int run();

 private:
  std::filesystem::path socket() const { return options_.dir / "run" / "mirrel.sock"; }
  std::vector<std::string> environment() const;
  history_bench::SeriesBounds bounds() const { return {options_.runs, options_.budget, options_.timeout}; }
  void note(const std::string& text) const { fmt::print(stderr, "note: {} entries: {}\n", options_.entries, text); }
  // The quantile `q` of a series as a cell, with the number of runs when the budget cut it short.
  std::string cell(const Series& series, double q) const;
  // Times `command` in a series and adds its p50 (and p99 when `with_p99`) rows.
  void series_rows(const std::string& label, std::string_view target, bool with_p99,
                   const std::function<Command(int)>& command, const history_bench::ReplyCheck& check);
  bool start_daemon();
  void memory_row(const std::string& label, bool peak);
  // Times deleting a few entries and then clearing the history, each with its purge.
  void removal_rows();
  void stop_daemon();

  Options options_;
  std::optional<ProcessGroup> daemon_;
  std::vector<Row> rows_;
  bool answering_ = true;  // false once the daemon stopped answering: later figures are n/a
};

std::vector<std::string> Probe::environment() const {
  const auto from_here = [](const char* name) {
    const char* value = std::getenv(name);
    return fmt::format("{}={}", name, value ? value : "");
  };
  const auto in_dir = [&](const char* name, const char* sub) {
    return fmt::format("{}={}", name, (options_.dir / sub).string());
  };
  return {from_here("DISPLAY"),
          from_here("PATH"),
          in_dir("XDG_RUNTIME_DIR", "run"),
          in_dir("XDG_CONFIG_HOME", "config"),
          in_dir("XDG_DATA_HOME", "data"),
          in_dir("HOME", "home"),
          "NO_COLOR=1"};
}

std::string Probe::cell(const Series& series, double q) const {
  if (series.timed_out && series.ms.empty()) return over(options_.timeout);
  if (series.ms.empty()) return "n/a";
  std::string text = ms_text(clipboard_bench::quantile(series.ms, q));
  if (series.timed_out) text += fmt::format(" (then {})", over(options_.timeout));
  if (static_cast<int>(series.ms.size()) < options_.runs) text += fmt::format(" (n={})", series.ms.size());
  return text;
}

void Probe::series_rows(const std::string& label, std::string_view target, bool with_p99,
                        const std::function<Command(int)>& command, const history_bench::ReplyCheck& check) {
  Row p50{label + ", p50 (ms)", std::string(target)};
  Row p99{label + ", p99 (ms)", ""};
  if (answering_) {
    const Series series = history_bench::run_series(socket(), bounds(), command, check);
    if (!series.failure.empty()) note(fmt::format("{}: {}", label, series.failure));
    p50.value = cell(series, 0.5);
    p99.value = cell(series, 0.99);
    // A request the daemon is still busy with holds every later one: wait until it is done.
    if (series.timed_out && !history_bench::wait_until_answering(socket(), 180s)) {
      note("the daemon stopped answering; the figures after " + label + " are missing");
      answering_ = false;
    }
  }
  rows_.push_back(std::move(p50));
  if (with_p99) rows_.push_back(std::move(p99));
}

bool Probe::start_daemon() {
  Row row{"start until the first reply (ms)", "< 500"};
  const auto limit = 60s;
  const std::int64_t started = now_ns();
  auto daemon = ProcessGroup::start({options_.mirrel, "daemon"}, environment(), options_.dir.string(),
                                    (options_.dir / "daemon.log").string());
  if (!daemon) {
    note("the daemon did not start: " + daemon.error());
    rows_.push_back(std::move(row));
    return false;
  }
  daemon_.emplace(std::move(*daemon));
  bool answered = false;
  while (!answered && now_ns() - started < std::chrono::nanoseconds(limit).count() && !daemon_->exit_status()) {
    auto timed = history_bench::timed_request(socket(), history_bench::proto::Status{}, 1000ms);
    answered = timed.reply && timed.reply->success;
    if (!answered) std::this_thread::sleep_for(1ms);
  }
  if (answered) {
    row.value = ms_text(ms_between(started, now_ns()));
  } else if (auto status = daemon_->exit_status()) {
    note("the daemon ended before its first reply: " + clipboard_bench::describe_wait_status(*status) +
         "; its warnings and errors are in the notes");
  } else {
    row.value = over(limit);
  }
  rows_.push_back(std::move(row));
  return answered;
}

void Probe::memory_row(const std::string& label, bool peak) {
  Row row{label, "< 40"};
  if (daemon_ && !daemon_->exit_status()) {
    const auto usage = clipboard_bench::measure({daemon_->pid()});
    if (usage.processes > 0) row.value = fmt::format("{:.1f}", peak ? usage.peak_rss_mib : usage.rss_mib);
  }
  rows_.push_back(std::move(row));
}

void Probe::removal_rows() {
  namespace proto = history_bench::proto;
  // A removal answers once what it removed is purged from every file, which takes longer as the
  // history grows: a few single requests with a long wait, rather than a series.
  constexpr auto removal_wait = 300s;
  // Meanwhile another client asks for `status` every 5 ms: its slowest reply is the longest the
  // daemon's loop was held by the removal.
  double slowest_beside = 0;
  const auto timed_ms = [&](const proto::Command& command) -> std::optional<double> {
    if (!answering_) return std::nullopt;
    std::atomic<bool> removing{true};
    std::thread beside([&] {
      while (removing) {
        auto status = history_bench::timed_request(socket(), proto::Status{}, 5s);
        slowest_beside = std::max(slowest_beside, status.ms);
        std::this_thread::sleep_for(5ms);
      }
    });
    auto timed = history_bench::timed_request(socket(), command, removal_wait);
    removing = false;
    beside.join();
    if (timed.reply && timed.reply->success) return timed.ms;
    note(timed.timed_out ? "a removal got no reply in time" : "a removal failed");
    if (!history_bench::wait_until_answering(socket(), 180s)) answering_ = false;
    return std::nullopt;
  };
  constexpr int deletes = 3;
  std::vector<double> deleted;
  // Old entries well clear of the pinned ones and the rare word's.
  for (int run = 0; run < deletes; ++run) {
    if (auto ms = timed_ms(proto::Delete{static_cast<std::uint64_t>(2 + run)})) deleted.push_back(*ms);
  }
  Row delete_row{"`delete` of one entry, answered once purged, median of 3 (ms)", ""};
  if (!deleted.empty()) delete_row.value = ms_text(clipboard_bench::median(deleted));
  rows_.push_back(std::move(delete_row));
  Row clear_row{"`clear-history`, answered once purged (ms)", ""};
  if (auto ms = timed_ms(proto::ClearHistory{false})) clear_row.value = ms_text(*ms);
  rows_.push_back(std::move(clear_row));
  rows_.push_back({"`status` while those removals are answered, slowest reply (ms)", "< 50",
                   answering_ ? ms_text(slowest_beside) : "n/a"});
}

void Probe::stop_daemon() {
  if (!daemon_) return;
  if (answering_) history_bench::timed_request(socket(), history_bench::proto::Quit{}, 5s);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!daemon_->exit_status() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (auto status = daemon_->exit_status(); !status || *status != 0) {
    note("the daemon did not end cleanly after quit: " +
         (status ? clipboard_bench::describe_wait_status(*status) : std::string("still running")));
  }
  daemon_->stop(5000);
  daemon_.reset();
}

int Probe::run() {
  namespace proto = history_bench::proto;
  const auto entries = static_cast<std::int64_t>(options_.entries);
  const std::int64_t pinned = options_.entries / history_bench::pinned_entries > 1
                                  ? static_cast<std::int64_t>(history_bench::pinned_entries)
                                  : 0;
  const std::int64_t page = std::min<std::int64_t>(100, entries);

  answering_ = start_daemon();
  memory_row("resident memory after start, VmRSS (MiB)", false);
  series_rows(
      "`history` 100", "< 2", false, [](int) -> Command { return proto::History{100}; },
      history_bench::entries_check(page));
  const std::pair<history_bench::SearchKind, std::int64_t> searches[] = {
      {history_bench::rare_word, 1},
      {history_bench::letter_everywhere, page},
      {history_bench::two_letters, -1},
      {history_bench::found_nowhere, 0},
  };
  for (const auto& [kind, found] : searches) {
    const std::string query(kind.query);
    series_rows(
        fmt::format("`search` {} \"{}\"", kind.name, kind.query), "< 20", true,
        [query](int) -> Command {
          return proto::Search{query, 100};
        },
        history_bench::entries_check(found));
  }
  series_rows(
      fmt::format("`list_pinned` ({} pinned)", pinned), "< 2", false,
      [](int) -> Command { return proto::ListPinned{}; }, history_bench::entries_check(pinned));
  series_rows(
      "`copy` reply", "", false,
      [](int run) -> Command { return proto::Copy{fmt::format("copy {} made by the benchmark", run)}; },
      [](const proto::Response& reply) {
        return reply.success ? std::string() : "the daemon refused: " + reply.error.value_or("");
      });

  Row capture_row{"xclip copy during continuous searches, until shown in `history`, median (ms)", "< 1000"};
  Row longest_row{"`history` 5 during continuous searches, slowest reply (ms)", "< 50"};
  if (answering_) {
    history_bench::CaptureBounds capture_bounds;
    const auto capture = history_bench::capture_while_searching(
        socket(), options_.dir, environment(), std::string(history_bench::found_nowhere.query), capture_bounds);
    if (!capture.failure.empty()) note("capture: " + capture.failure);
    if (!capture.ms.empty()) {
      capture_row.value = ms_text(clipboard_bench::median(capture.ms));
      if (capture.timed_out) capture_row.value += fmt::format(" (then {})", over(capture_bounds.deadline));
    } else if (capture.timed_out) {
      capture_row.value = over(capture_bounds.deadline);
    }
    if (capture.longest_history_ms > 0) {
      longest_row.value = (capture.longest_unanswered ? "> " : "") + ms_text(capture.longest_history_ms);
    }
    note(fmt::format("capture: {} copies shown, {} searches answered meanwhile", capture.ms.size(), capture.searches));
    if (capture.timed_out && !history_bench::wait_until_answering(socket(), 180s)) answering_ = false;
  }
  rows_.push_back(std::move(capture_row));
  rows_.push_back(std::move(longest_row));
  removal_rows();
  memory_row("peak resident memory over the run, VmHWM (MiB)", true);
  stop_daemon();

  for (const Row& row : rows_) fmt::print("{}\t{}\t{}\n", row.label, row.target, row.value);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = read_options(argc, argv);
  if (!options) {
    std::fputs(
        "usage: history-probe --mirrel PATH --dir DIR --entries N [--timeout-ms MS] [--budget-ms MS] "
        "[--runs N]\n",
        stderr);
    return 2;
  }
  if (!std::getenv("DISPLAY")) {
    std::fputs("Error: DISPLAY is not set; the daemon needs an X server\n", stderr);
    return 1;
  }
  clipboard_bench::become_subreaper();
  return Probe(std::move(*options)).run();
}
