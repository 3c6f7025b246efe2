// Clipboard-manager harness: starts a private Xvfb (and a tray host), then runs each manager in a
// process group of its own with a throwaway home, run by run interleaved across the managers, and
// measures it from outside through the X protocol only, as an ordinary application sees it.
// Prints a markdown table of the figures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clipboard/figures.hpp"
#include "clipboard/process_group.hpp"
#include "clipboard/sample_content.hpp"
#include "clipboard/scenarios.hpp"
#include "clipboard/selection_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace clipboard_bench;

struct ManagerCommand {
  std::string name;
  std::vector<std::string> args;
  bool mirrel = false;
};

struct Options {
  int runs = 5;
  int idle_seconds = 10;
  int start_timeout_ms = 20'000;
  bool tray = true;
  bool verbose = false;
  std::vector<ManagerCommand> managers;
  std::optional<fs::path> workdir;
};

constexpr std::string_view usage =
    "usage: clipboard-harness [--runs N] [--idle-seconds N] [--no-tray] [--verbose] [--workdir DIR]\n"
    "                         [--mirrel [NAME=]PATH]... [--peer NAME=COMMAND [ARGS...]]...\n"
    "  --mirrel PATH   measure `PATH daemon`, with the socket scenarios; NAME=PATH names\n"
    "                  the column, to measure two builds (before and after) in one run\n"
    "  --peer N=CMD    measure another clipboard manager, started as CMD (split at spaces)\n";

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--runs" || arg == "--idle-seconds" || arg == "--start-timeout-ms") {
      const auto v = value();
      if (!v) return std::nullopt;
      const int n = std::atoi(v->c_str());
      if (n < 1 || n > 1000) return std::nullopt;
      (arg == "--runs" ? options.runs : arg == "--idle-seconds" ? options.idle_seconds : options.start_timeout_ms) = n;
    } else if (arg == "--mirrel") {
      const auto v = value();
      if (!v) return std::nullopt;
      // NAME=PATH, when the part before '=' is no path.
      const auto eq = v->find('=');
      const bool named = eq != std::string::npos && eq > 0 && v->substr(0, eq).find('/') == std::string::npos;
      const std::string name = named ? v->substr(0, eq) : "mirrel";
      // Absolute: each manager starts in its own home folder.
      options.managers.push_back({name, {fs::absolute(named ? v->substr(eq + 1) : *v).string(), "daemon"}, true});
    } else if (arg == "--peer") {
      const auto v = value();
      const auto eq = v ? v->find('=') : std::string::npos;
      if (eq == std::string::npos || eq == 0) return std::nullopt;
      auto words = split_words(v->substr(eq + 1));
      if (words.empty()) return std::nullopt;
      if (words[0].find('/') != std::string::npos) words[0] = fs::absolute(words[0]).string();
      options.managers.push_back({v->substr(0, eq), std::move(words), false});
    } else if (arg == "--workdir") {
      const auto v = value();
      if (!v) return std::nullopt;
      options.workdir = *v;
    } else if (arg == "--no-tray") {
      options.tray = false;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else {
      return std::nullopt;
    }
  }
  if (options.managers.empty()) return std::nullopt;
  return options;
}

void on_fatal_signal(int signal_number) {
  kill_all_groups_from_signal_handler();
  _exit(128 + signal_number);
}

bool program_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Xvfb picks a free display and writes its number to the -displayfd pipe once it listens.
std::optional<std::pair<ProcessGroup, std::string>> start_xvfb(const fs::path& workdir) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  auto xvfb = ProcessGroup::start(
      {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
      {fmt::format("PATH={}", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}, workdir.string(),
      (workdir / "xvfb.log").string(), ready[1]);
  close(ready[1]);
  if (!xvfb) {
    close(ready[0]);
    fmt::print(stderr, "{}\n", xvfb.error());
    return std::nullopt;
  }
  std::string number;
  const std::int64_t deadline = now_ns() + ms(10'000);
  while (now_ns() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(ready[0]);
  if (number.empty()) return std::nullopt;
  return std::pair<ProcessGroup, std::string>{std::move(*xvfb), ":" + number};
}

std::vector<std::string> manager_environment(const fs::path& home, const std::string& display) {
  const char* path = std::getenv("PATH");
  return {
      fmt::format("PATH={}", path ? path : "/usr/bin:/bin"),
      fmt::format("DISPLAY={}", display),
      fmt::format("HOME={}", home.string()),
      fmt::format("XDG_CONFIG_HOME={}", (home / ".config").string()),
      fmt::format("XDG_DATA_HOME={}", (home / ".local/share").string()),
      fmt::format("XDG_STATE_HOME={}", (home / ".local/state").string()),
      fmt::format("XDG_CACHE_HOME={}", (home / ".cache").string()),
      fmt::format("XDG_RUNTIME_DIR={}", (home / "runtime").string()),
      "USER=bench",
      "LOGNAME=bench",
      "LANG=C.UTF-8",
      // No session bus here: toolkits asked to find one must fail at once instead of starting
      // a bus daemon of their own that would outlive the manager.
      fmt::format("DBUS_SESSION_BUS_ADDRESS=unix:path={}", (home / "no-session-bus").string()),
      "NO_AT_BRIDGE=1",
  };
}

// A throwaway home with the XDG folders; for mirrel, a configuration that names the socket and
// lets the 16 MiB text in (the default cap on a text is 10 MiB).
std::optional<fs::path> prepare_home(const fs::path& home, bool mirrel) {
  std::error_code error;
  for (const char* sub : {".config/mirrel", ".local/share", ".local/state", ".cache", "runtime"}) {
    fs::create_directories(home / sub, error);
    if (error) return std::nullopt;
  }
  fs::permissions(home / "runtime", fs::perms::owner_all, error);
  const fs::path socket = home / "runtime" / "mirrel.sock";
  if (mirrel) {
    std::ofstream config(home / ".config/mirrel/config.toml");
    config << "[behavior]\nmax_length = 33554432\n\n[daemon]\nsocket_path = \"" << socket.string() << "\"\n";
    if (!config) return std::nullopt;
  }
  return socket;
}

// One run of every scenario against one manager; the figures go to `results`.
void run_manager(const Options& options, const ManagerCommand& manager_command, int run, const std::string& display,
                 SelectionClient& app, const std::shared_ptr<const std::string>& large_text,
                 const std::shared_ptr<const std::string>& png, const fs::path& workdir, ManagerResults& results) {
  ++results.attempted;
  auto note = [&](const std::string& text) { results.notes.push_back({run, text}); };
  const fs::path home = workdir / fmt::format("{}-run{}", manager_command.name, run);
  const auto socket = prepare_home(home, manager_command.mirrel);
  if (!socket) {
    note(fmt::format("cannot prepare {}", home.string()));
    return;
  }
  auto manager = ProcessGroup::start(manager_command.args, manager_environment(home, display), home.string(),
                                     (home / "manager.log").string());
  if (!manager) {
    note(manager.error());
    return;
  }
  std::vector<std::string> notes;
  RunFigures figures;
  RunContext ctx{app, display, run, large_text, png, std::nullopt, options.verbose, notes, figures};
  if (manager_command.mirrel) ctx.socket = *socket;
  ctx.random.seed(static_cast<std::uint32_t>(run));

  const std::int64_t started = now_ns();
  bool ready = wait_until_watching(ctx, *manager, options.start_timeout_ms);
  if (ready && ctx.socket) ready = wait_for_socket(ctx, 5000);
  if (ready) {
    fmt::print(stderr, "  {} watching after {:.0f} ms\n", manager_command.name, ms_between(started, now_ns()));
    capture_latency(ctx);
    burst(ctx);
    primary_drag(ctx);
    password_hint(ctx);
    keeping(ctx);
    large_contents(ctx);
    select_png(ctx);
    history_requests(ctx);
    resources(ctx, *manager, options.idle_seconds);
    if (const auto status = manager->exit_status()) {
      notes.push_back(fmt::format("{} during the run; its figures are left out", describe_wait_status(*status)));
      ready = false;
    }
  }
  manager->stop();
  fmt::print(stderr, "  {} run {} took {:.1f} s\n", manager_command.name, run, ms_between(started, now_ns()) / 1000);
  for (const auto& text : notes) note(text);
  if (ready) results.runs.push_back(std::move(figures));
}

}  // namespace

int main(int argc, char** argv) {
  become_subreaper();
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, on_fatal_signal);
  signal(SIGPIPE, SIG_IGN);

  const auto options = parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "{}", usage);
    return 2;
  }
  std::error_code error;
  fs::path workdir;
  if (options->workdir) {
    workdir = *options->workdir;
    fs::create_directories(workdir, error);
  } else {
    std::string pattern = (fs::temp_directory_path() / "clipboard-harness.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      fmt::print(stderr, "cannot make a working folder: {}\n", std::strerror(errno));
      return 1;
    }
    workdir = pattern;
  }

  auto xvfb = start_xvfb(workdir);
  if (!xvfb) {
    fmt::print(stderr, "Xvfb did not start (see {})\n", (workdir / "xvfb.log").string());
    return 1;
  }
  const std::string display = xvfb->second;
  auto app = SelectionClient::connect(display);
  if (!app) {
    fmt::print(stderr, "{}\n", app.error());
    return 1;
  }
  std::optional<ProcessGroup> tray;
  if (options->tray && program_in_path("trayer")) {
    const fs::path tray_home = workdir / "tray";
    fs::create_directories(tray_home, error);
    auto started = ProcessGroup::start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                        "--height", "24", "--SetDockType", "true"},
                                       manager_environment(tray_home, display), tray_home.string(),
                                       (tray_home / "trayer.log").string());
    if (started) tray = std::move(*started);
  }

  // 16 MiB of text and a 2400 x 2000 PNG (about 14 MB): both far over one request, so by INCR.
  const auto large_text = std::make_shared<const std::string>(filler_text("large text", 16 * 1024 * 1024));
  const auto png = std::make_shared<const std::string>(noise_png(2400, 2000, 20261212));

  std::vector<ManagerResults> results;
  for (const auto& command : options->managers) results.push_back({command.name, {}, 0, {}});
  // Run by run, every manager in turn, so a slow spell of the shared machine touches them all.
  for (int run = 1; run <= options->runs; ++run) {
    for (std::size_t m = 0; m < options->managers.size(); ++m) {
      fmt::print(stderr, "run {} of {}: {}\n", run, options->runs, options->managers[m].name);
      run_manager(*options, options->managers[m], run, display, *app, large_text, png, workdir, results[m]);
    }
  }

  fmt::print(
      "Runs per manager: {} (interleaved); each cell: median [min..max] over the completed runs; "
      "Xvfb 1280x800x24{}; PNG {:.1f} MB; idle window {} s.\n\n",
      options->runs, tray ? ", trayer as the tray host" : "", static_cast<double>(png->size()) / 1e6,
      options->idle_seconds);
  // A manager that never completed a run (a daemon not built yet, say) is left to the notes.
  std::vector<ManagerResults> measured;
  for (const auto& r : results) {
    if (!r.runs.empty()) measured.push_back(r);
  }
  fmt::print("{}", markdown_table(measured));
  if (const std::string notes = notes_list(results); !notes.empty()) fmt::print("\nNotes:\n\n{}", notes);
  if (tray) tray->stop();
  xvfb->first.stop();
  if (!options->workdir) fs::remove_all(workdir, error);
  return 0;
}
