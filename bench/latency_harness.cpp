// External latency harness: starts programs on a private Xvfb and times them from outside with the
// DAMAGE and XTEST extensions (start-up to map and first frame, key to frame, Escape to unmap and to
// exit, peak RSS), run by run interleaved across the programs, and prints a markdown table of the figures.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// CLOCK_MONOTONIC in nanoseconds: the same clock in the harness and in the launched child.
std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double ms_between(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The launcher: a process forked before the harness allocates anything, which forks and execs the
// measured programs and reaps them with wait4. A child forked from the big harness would carry the
// harness's resident pages into its own peak RSS, which survives exec.

struct LaunchMessage {
  std::int32_t kind = 0;  // 1: started (value = exec time), 2: exited (value = wait status, rss_kb, at)
  std::int32_t pid = 0;
  std::int64_t value = 0;
  std::int64_t rss_kb = 0;
  std::int64_t at = 0;  // when wait4 returned, so the exit is timed however late the harness reads it
};

void put_string(std::string& out, const std::string& s) {
  const auto n = static_cast<std::uint32_t>(s.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += s;
}

bool get_string(int fd, std::string& s) {
  std::uint32_t n = 0;
  if (!read_all(fd, &n, sizeof n)) return false;
  s.resize(n);
  return n == 0 || read_all(fd, s.data(), n);
}

[[noreturn]] void launcher_main(int request_fd, int reply_fd) {
  for (;;) {
    std::string count_text;
    std::string stdin_path;
    std::string stdout_path;
    if (!get_string(request_fd, stdin_path) || !get_string(request_fd, stdout_path) ||
        !get_string(request_fd, count_text)) {
      _exit(0);
    }
    std::vector<std::string> args(static_cast<std::size_t>(std::atoi(count_text.c_str())));
    for (auto& a : args) {
      if (!get_string(request_fd, a)) _exit(0);
    }
    if (!get_string(request_fd, count_text)) _exit(0);
    std::vector<std::string> env(static_cast<std::size_t>(std::atoi(count_text.c_str())));
    for (auto& e : env) {
      if (!get_string(request_fd, e)) _exit(0);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int in = open(stdin_path.c_str(), O_RDONLY);
      const int null = open("/dev/null", O_WRONLY);
      const int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in >= 0) dup2(in, STDIN_FILENO);
      if (out >= 0) dup2(out, STDOUT_FILENO);
      if (null >= 0) dup2(null, STDERR_FILENO);
      LaunchMessage started{1, getpid(), now_ns(), 0, 0};
      write_all(reply_fd, &started, sizeof started);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (pid < 0) {
      LaunchMessage failed{2, -1, 127 << 8, 0, now_ns()};
      write_all(reply_fd, &failed, sizeof failed);
      continue;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    LaunchMessage exited{2, pid, status, usage.ru_maxrss, now_ns()};
    write_all(reply_fd, &exited, sizeof exited);
  }
}

class Launcher {
 public:
  // Forks the launcher; call first thing in main.
  static Launcher start() {
    int request[2];
    int reply[2];
    if (pipe2(request, O_CLOEXEC) != 0 || pipe2(reply, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(request[1]);
      close(reply[0]);
      launcher_main(request[0], reply[1]);
    }
    close(request[0]);
    close(reply[1]);
    return Launcher(pid, request[1], reply[0]);
  }

  // Starts `args` with `env` and stdin from `stdin_path`; returns the pid and the exec time.
  std::optional<std::pair<pid_t, std::int64_t>> spawn(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& env,
                                                      const std::string& stdin_path, const std::string& stdout_path) {
    std::string out;
    put_string(out, stdin_path);
    put_string(out, stdout_path);
    put_string(out, std::to_string(args.size()));
    for (const auto& a : args) put_string(out, a);
    put_string(out, std::to_string(env.size()));
    for (const auto& e : env) put_string(out, e);
    if (!write_all(request_fd_, out.data(), out.size())) return std::nullopt;
    LaunchMessage m;
    if (!read_all(reply_fd_, &m, sizeof m)) return std::nullopt;
    if (m.kind != 1) return std::nullopt;
    return std::pair<pid_t, std::int64_t>{m.pid, m.value};
  }

  int reply_fd() const { return reply_fd_; }

  // Reads the exit report of the running child; nullopt when none came within `timeout_ms`.
  std::optional<LaunchMessage> wait_exit(int timeout_ms) {
    pollfd p{reply_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    LaunchMessage m;
    if (!read_all(reply_fd_, &m, sizeof m)) return std::nullopt;
    return m;
  }

  void stop() {
    if (pid_ <= 0) return;
    close(request_fd_);
    close(reply_fd_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  Launcher(pid_t pid, int request_fd, int reply_fd) : pid_(pid), request_fd_(request_fd), reply_fd_(reply_fd) {}
  pid_t pid_;
  int request_fd_;
  int reply_fd_;
};

// ---------------------------------------------------------------------------------------------
// Helper processes of the harness itself: the X server and the demo daemon.

pid_t spawn_plain(const std::vector<std::string>& args, int keep_fd, int stdout_fd) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(stdout_fd >= 0 ? stdout_fd : null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Reads one line from `fd` within `timeout_ms`.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;
    if (::read(fd, &c, 1) <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// Measuring one run.

struct Program {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_path = "/dev/null";
  std::vector<std::string> env;
  // Where standard output goes; "{}" is replaced by the run's number.
  std::string stdout_path = "/dev/null";
};

struct RunResult {
  bool ok = false;
  std::string note;
  double map_ms = 0;
  double frame_ms = 0;
  std::vector<double> keys_ms;
  int missed = 0;
  double unmap_ms = 0;
  double exit_ms = 0;
  int exit_status = -1;
  double rss_mib = 0;
};

struct Geometry {
  std::int16_t x = 0, y = 0;
  std::uint16_t width = 0, height = 0;
};

class XWatcher {
 public:
  bool connect(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return false;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen_->root;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn_, &xcb_damage_id);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(conn_, &xcb_test_id);
    if (!damage || !damage->present || !xtest || !xtest->present) return false;
    damage_event_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    // The extension refuses every other request until the version has been agreed.
    Reply<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr));
    if (!version) return false;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    // One damage object on the root covers drawing into every window on the screen, so a frame
    // drawn right after the map cannot slip past before a per-window object would exist.
    damage_ = xcb_generate_id(conn_);
    xcb_damage_create(conn_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    load_keymap();
    sync();
    return true;
  }

  ~XWatcher() {
    if (conn_) xcb_disconnect(conn_);
  }

  void sync() {
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }

  void drain() {
    sync();
    while (Reply<xcb_generic_event_t>(xcb_poll_for_event(conn_))) {}
  }

  xcb_keycode_t keycode(std::uint32_t keysym) const {
    auto it = keycodes_.find(keysym);
    return it == keycodes_.end() ? 0 : it->second;
  }

  void tap(xcb_keycode_t code) {
    xcb_test_fake_input(conn_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(conn_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(conn_);
  }

  // Waits for the next event until `deadline` (monotonic ns); returns it with its arrival time.
  std::pair<Reply<xcb_generic_event_t>, std::int64_t> next_event(std::int64_t deadline) {
    for (;;) {
      if (Reply<xcb_generic_event_t> e{xcb_poll_for_event(conn_)}) return {std::move(e), now_ns()};
      if (xcb_connection_has_error(conn_)) return {nullptr, now_ns()};
      const std::int64_t left = deadline - now_ns();
      if (left <= 0) return {nullptr, now_ns()};
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      poll(&p, 1, static_cast<int>((left + 999'999) / 1'000'000));
    }
  }

  bool is_damage(const xcb_generic_event_t* e) const { return (e->response_type & 0x7f) == damage_event_; }

  // Whether a damage event touches the rectangle `g` (root coordinates).
  static bool touches(const xcb_generic_event_t* e, const Geometry& g) {
    const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e);
    const int ax = d->area.x, ay = d->area.y;
    return ax < g.x + g.width && ax + d->area.width > g.x && ay < g.y + g.height && ay + d->area.height > g.y;
  }

  std::optional<Geometry> geometry(xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
    if (!g) return std::nullopt;
    return Geometry{g->x, g->y, g->width, g->height};
  }

  // Whether the window shows more than one colour (a uniform area is a background, not a frame).
  bool shows_content(xcb_window_t window, const Geometry& g, std::uint8_t depth) {
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, g.width, g.height, ~0U), nullptr));
    if (!image) return false;
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    const std::size_t count = static_cast<std::size_t>(xcb_get_image_data_length(image.get())) / 4;
    const std::uint32_t mask = depth == 32 ? 0xffffffffU : 0x00ffffffU;
    for (std::size_t i = 1; i < count; ++i) {
      if ((data[i] & mask) != (data[0] & mask)) return true;
    }
    return false;
  }

  std::uint8_t window_depth(xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
    return g ? g->depth : 24;
  }

 private:
  void load_keymap() {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, count), nullptr));
    if (!map) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
      const xcb_keysym_t sym = syms[i * per];
      if (sym != 0 && !keycodes_.contains(sym)) keycodes_[sym] = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    }
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_damage_damage_t damage_ = XCB_NONE;
  std::uint8_t damage_event_ = 0;
  std::map<std::uint32_t, xcb_keycode_t> keycodes_;
};

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStartTimeout = 10'000 * kMs;
constexpr std::int64_t kKeyTimeout = 1'000 * kMs;
// A frame is complete once its window has had no drawing for this long.
constexpr std::int64_t kQuiet = 25 * kMs;

// The key script: every key changes what a picker shows. A word that narrows the list is typed and
// deleted again, then the selection goes down past the tenth row and back up.
std::vector<std::uint32_t> key_script() {
  constexpr std::uint32_t kBackSpace = 0xff08, kDown = 0xff54, kUp = 0xff52;
  std::vector<std::uint32_t> keys;
  for (const std::string word : {"screen", "https", "git"}) {
    for (char c : word) keys.push_back(static_cast<std::uint32_t>(c));
    keys.insert(keys.end(), word.size(), kBackSpace);
  }
  keys.insert(keys.end(), 14, kDown);
  keys.insert(keys.end(), 14, kUp);
  return keys;
}

// Waits for the drawing that follows a stimulus: the last damage of the first burst that touches
// `g`, or nothing within `timeout`.
std::optional<std::int64_t> wait_frame(XWatcher& x, const Geometry& g, std::int64_t start, std::int64_t timeout) {
  std::optional<std::int64_t> last;
  for (;;) {
    const std::int64_t deadline = last ? *last + kQuiet : start + timeout;
    auto [event, at] = x.next_event(std::min(deadline, start + timeout + kQuiet * 20));
    if (!event) return last;
    if (x.is_damage(event.get()) && XWatcher::touches(event.get(), g)) last = at;
  }
}

RunResult measure(Launcher& launcher, XWatcher& x, const Program& program, int run) {
  RunResult r;
  x.drain();
  std::string stdout_path = program.stdout_path;
  if (auto at = stdout_path.find("{}"); at != std::string::npos) stdout_path.replace(at, 2, std::to_string(run));
  auto started = launcher.spawn(program.args, program.env, program.stdin_path, stdout_path);
  if (!started) {
    r.note = "cannot start";
    return r;
  }
  const auto [pid, t0] = *started;
  auto give_up = [&](std::string note) {
    kill(pid, SIGKILL);
    launcher.wait_exit(5000);
    r.note = std::move(note);
    return r;
  };

  // Start-up: the first large top-level window mapped, then the first drawing after which it
  // shows more than one colour.
  xcb_window_t target = XCB_NONE;
  Geometry g;
  std::uint8_t depth = 24;
  std::optional<std::int64_t> t_map;
  std::optional<std::int64_t> t_frame;
  bool pending_damage = false;
  std::int64_t last_damage = 0;
  while (!t_frame) {
    auto [event, at] = x.next_event(t0 + kStartTimeout);
    if (!event) {
      if (pending_damage) {
        // Everything queued has been read: look at the window once for the whole batch.
        if (x.shows_content(target, g, depth)) t_frame = last_damage;
        pending_damage = false;
        continue;
      }
      return give_up(t_map ? "no frame" : "no window");
    }
    const auto type = event->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY && target == XCB_NONE) {
      const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
      auto geo = x.geometry(m->window);
      if (geo && geo->width >= 100 && geo->height >= 100) {
        target = m->window;
        g = *geo;
        depth = x.window_depth(target);
        t_map = at;
      }
    } else if (x.is_damage(event.get()) && target != XCB_NONE && XWatcher::touches(event.get(), g)) {
      pending_damage = true;
      last_damage = at;
    }
    if (pending_damage) {
      // Read what is already queued before the one GetImage, so a burst costs one capture.
      auto [more, more_at] = x.next_event(0);
      if (more) {
        if (x.is_damage(more.get()) && XWatcher::touches(more.get(), g)) last_damage = more_at;
        continue;
      }
      if (x.shows_content(target, g, depth)) t_frame = last_damage;
      pending_damage = false;
    }
  }
  r.map_ms = ms_between(t0, *t_map);
  r.frame_ms = ms_between(t0, *t_frame);

  // Let the start-up settle (a keyboard grab taken after the map, late redraws).
  wait_frame(x, g, now_ns(), 100 * kMs);
  while (x.next_event(now_ns() + 100 * kMs).first) {}

  for (std::uint32_t sym : key_script()) {
    const xcb_keycode_t code = x.keycode(sym);
    if (code == 0) return give_up(fmt::format("no keycode for keysym {:#x}", sym));
    const std::int64_t pressed = now_ns();
    x.tap(code);
    auto frame = wait_frame(x, g, pressed, kKeyTimeout);
    if (frame) {
      r.keys_ms.push_back(ms_between(pressed, *frame));
    } else {
      ++r.missed;
    }
  }

  const std::int64_t escape = now_ns();
  x.tap(x.keycode(0xff1b));
  // The popup leaves the screen when it is unmapped or destroyed, or at the latest when the
  // server destroys it with its client's connection; each gives an UnmapNotify on the root.
  std::optional<std::int64_t> unmapped;
  while (!unmapped) {
    auto [event, at] = x.next_event(escape + 3'000 * kMs);
    if (!event) break;
    const auto type = event->response_type & 0x7f;
    if (type == XCB_UNMAP_NOTIFY && reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get())->window == target) {
      unmapped = at;
    } else if (type == XCB_DESTROY_NOTIFY &&
               reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window == target) {
      unmapped = at;
    }
  }
  if (!unmapped) return give_up("no unmap after Escape");
  r.unmap_ms = ms_between(escape, *unmapped);
  auto exited = launcher.wait_exit(3000);
  if (!exited) return give_up("no exit after Escape");
  r.exit_ms = ms_between(escape, exited->at);
  r.exit_status = WIFEXITED(exited->value) ? WEXITSTATUS(exited->value) : 128 + WTERMSIG(exited->value);
  r.rss_mib = static_cast<double>(exited->rss_kb) / 1024.0;
  r.ok = true;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Figures and the table.

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(index, v.size() - 1)];
}

struct Summary {
  double median = 0, min = 0, max = 0;
  bool any = false;
};

Summary summarize(const std::vector<double>& v) {
  if (v.empty()) return {};
  return Summary{percentile(v, 0.5), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                 true};
}

struct Figure {
  std::string name;
  std::string unit;
  double (*value)(const RunResult&);
  int decimals;
};

std::string cell(const Summary& s, int decimals) {
  if (!s.any) return "n/a";
  return fmt::format("{:.{}f} [{:.{}f}..{:.{}f}]", s.median, decimals, s.min, decimals, s.max, decimals);
}

std::string find_in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

void usage() {
  std::fputs(
      "usage: latency-harness --picker PATH --daemon PATH --floor PATH --history FILE --entries FILE\n"
      "                       [--runs N] [--out FILE] [--only NAME,...] [--timing-log PREFIX]\n"
      "                       [--variant NAME=PATH,...]   (other picker builds, measured in the same runs)\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the launcher must be small when it forks the measured programs.
  Launcher launcher = Launcher::start();
  signal(SIGPIPE, SIG_IGN);

  std::map<std::string, std::string> opt{{"--runs", "15"}};
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* needed : {"--picker", "--daemon", "--floor", "--history", "--entries"}) {
    if (!opt.contains(needed)) {
      usage();
      launcher.stop();
      return 2;
    }
  }
  const int runs = std::max(1, std::atoi(opt["--runs"].c_str()));

  // A private X server, as the harness's own child.
  int display_pipe[2];
  if (pipe2(display_pipe, O_CLOEXEC) != 0) return 1;
  const pid_t xvfb = spawn_plain({"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1920x1080x24",
                                  "-nolisten", "tcp", "-noreset"},
                                 display_pipe[1], -1);
  close(display_pipe[1]);
  const std::string number = read_line(display_pipe[0], 30000);
  close(display_pipe[0]);
  if (number.empty()) {
    std::fputs("latency-harness: Xvfb did not start\n", stderr);
    stop_process(xvfb);
    launcher.stop();
    return 1;
  }
  const std::string display = ":" + number;

  // A throwaway home for every program, so no user configuration is read.
  char dir_template[] = "/tmp/mirrel-bench-XXXXXX";
  const std::string work = mkdtemp(dir_template);
  for (const char* sub : {"/home", "/config", "/config/mirrel", "/cache", "/data", "/run"}) {
    mkdir((work + sub).c_str(), 0700);
  }
  const std::string socket = work + "/run/mirrel.sock";
  std::ofstream(work + "/config/mirrel/config.toml") << "[daemon]\nsocket_path = \"" << socket << "\"\n";

  int daemon_out[2];
  if (pipe2(daemon_out, O_CLOEXEC) != 0) return 1;
  const pid_t daemon =
      spawn_plain({opt["--daemon"], "--socket", socket, "--history", opt["--history"]}, -1, daemon_out[1]);
  close(daemon_out[1]);
  const std::string ready = read_line(daemon_out[0], 10000);
  if (ready.find("listening") == std::string::npos) {
    std::fputs("latency-harness: the demo daemon did not start\n", stderr);
    stop_process(daemon);
    stop_process(xvfb);
    launcher.stop();
    return 1;
  }

  const char* path = std::getenv("PATH");
  const std::vector<std::string> env = {"DISPLAY=" + display,
                                        "HOME=" + work + "/home",
                                        "XDG_CONFIG_HOME=" + work + "/config",
                                        "XDG_CACHE_HOME=" + work + "/cache",
                                        "XDG_DATA_HOME=" + work + "/data",
                                        "XDG_RUNTIME_DIR=" + work + "/run",
                                        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                                        "NO_COLOR=1",
                                        "G_SLICE=always-malloc"};
  std::vector<Program> programs = {
      {"mirrel-picker", {opt["--picker"]}, "/dev/null", env},
      {"dmenu", {find_in_path("dmenu"), "-l", "10"}, opt["--entries"], env},
      {"rofi", {find_in_path("rofi"), "-dmenu"}, opt["--entries"], env},
      {"floor", {opt["--floor"]}, "/dev/null", env},
      {"floor+pango", {opt["--floor"], "--pango"}, "/dev/null", env},
  };
  std::vector<std::string> variant_names;
  auto is_variant = [&](const std::string& name) {
    return std::find(variant_names.begin(), variant_names.end(), name) != variant_names.end();
  };
  if (opt.contains("--variant")) {
    // Other picker builds beside the first, so a change is measured against its base in one
    // interleaved run rather than across two runs on a machine whose speed drifts.
    std::string_view list = opt["--variant"];
    for (std::size_t at = 1; !list.empty(); ++at) {
      const std::string_view item = list.substr(0, list.find(','));
      list.remove_prefix(std::min(list.size(), item.size() + 1));
      const auto eq = item.find('=');
      if (eq == std::string_view::npos || eq == 0) {
        usage();
        launcher.stop();
        return 2;
      }
      variant_names.emplace_back(item.substr(0, eq));
      programs.insert(programs.begin() + static_cast<std::ptrdiff_t>(at),
                      Program{std::string(item.substr(0, eq)), {std::string(item.substr(eq + 1))}, "/dev/null", env});
    }
  }
  if (opt.contains("--timing-log")) {
    // The picker's start-up steps and frames, from its own debug log, one file per run: PREFIX.N
    // for the picker, PREFIX.NAME.N for each other build.
    for (auto& p : programs) {
      if (p.args[0] != opt["--picker"] && !is_variant(p.name)) continue;
      p.env.push_back("MIRREL_LOG=mirrel_picker::timing=debug");
      p.stdout_path = opt["--timing-log"] + (p.name == "mirrel-picker" ? "" : "." + p.name) + ".{}";
    }
  }
  std::vector<std::string> skipped;
  std::erase_if(programs, [&](const Program& p) {
    const bool only_others =
        opt.contains("--only") && ("," + opt["--only"] + ",").find("," + p.name + ",") == std::string::npos;
    if (p.args[0].empty()) skipped.push_back(p.name + " (not installed)");
    return p.args[0].empty() || only_others;
  });

  XWatcher x;
  std::map<std::string, std::vector<RunResult>> results;
  if (!x.connect(display)) {
    std::fputs("latency-harness: no DAMAGE or XTEST on the server\n", stderr);
  } else {
    // Interleaved: A B C A B C ..., so a slow phase of the machine touches every program alike.
    for (int run = 0; run < runs; ++run) {
      for (const auto& p : programs) {
        RunResult r = measure(launcher, x, p, run + 1);
        if (!r.ok) std::fprintf(stderr, "latency-harness: %s run %d: %s\n", p.name.c_str(), run + 1, r.note.c_str());
        results[p.name].push_back(std::move(r));
      }
      std::fprintf(stderr, "latency-harness: run %d of %d done\n", run + 1, runs);
    }
  }

  stop_process(daemon);
  close(daemon_out[0]);
  stop_process(xvfb);
  launcher.stop();
  std::string rm = "rm -rf '" + work + "'";
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "latency-harness: could not remove %s\n", work.c_str());

  const std::vector<Figure> figures = {
      {"start-up to map", "ms", [](const RunResult& r) { return r.map_ms; }, 1},
      {"start-up to first frame", "ms", [](const RunResult& r) { return r.frame_ms; }, 1},
      {"key to frame p50", "ms", [](const RunResult& r) { return percentile(r.keys_ms, 0.5); }, 2},
      {"key to frame p90", "ms", [](const RunResult& r) { return percentile(r.keys_ms, 0.9); }, 2},
      {"key to frame max", "ms", [](const RunResult& r) { return percentile(r.keys_ms, 1.0); }, 2},
      {"missed keys", "per run", [](const RunResult& r) { return static_cast<double>(r.missed); }, 0},
      {"Escape to unmap", "ms", [](const RunResult& r) { return r.unmap_ms; }, 2},
      {"Escape to exit", "ms", [](const RunResult& r) { return r.exit_ms; }, 2},
      {"exit status", "", [](const RunResult& r) { return static_cast<double>(r.exit_status); }, 0},
      {"peak RSS", "MiB", [](const RunResult& r) { return r.rss_mib; }, 1},
  };

  std::string out;
  out += fmt::format("Runs per program: {} (interleaved), {} keys per run, Xvfb 1920x1080x24, {} entries.\n\n", runs,
                     key_script().size(), 100);
  out += "Each cell: median [min..max] over the runs that completed.\n\n";
  out += "| figure |";
  for (const auto& p : programs) out += " " + p.name + " |";
  out += "\n|---|";
  for (std::size_t i = 0; i < programs.size(); ++i) out += "---|";
  out += "\n";
  std::map<std::string, std::map<std::string, Summary>> summary;
  for (const auto& f : figures) {
    out += "| " + f.name + (f.unit.empty() ? "" : " (" + f.unit + ")") + " |";
    for (const auto& p : programs) {
      std::vector<double> values;
      for (const auto& r : results[p.name]) {
        if (r.ok) values.push_back(f.value(r));
      }
      summary[f.name][p.name] = summarize(values);
      out += " " + cell(summary[f.name][p.name], f.decimals) + " |";
    }
    out += "\n";
  }
  out += "| completed runs |";
  for (const auto& p : programs) {
    const auto& rs = results[p.name];
    out += fmt::format(" {}/{} |", std::count_if(rs.begin(), rs.end(), [](const RunResult& r) { return r.ok; }),
                       rs.size());
  }
  out += "\n";

  const auto picker =
      std::find_if(programs.begin(), programs.end(), [](const Program& p) { return p.name == "mirrel-picker"; });
  if (picker != programs.end() && programs.size() > 1) {
    out += "\nRatio of medians, mirrel-picker / peer:\n\n| figure |";
    for (const auto& p : programs) {
      if (p.name != picker->name) out += " / " + p.name + " |";
    }
    out += "\n|---|";
    for (std::size_t i = 1; i < programs.size(); ++i) out += "---|";
    out += "\n";
    for (const auto& f : figures) {
      if (f.name == "missed keys" || f.name == "exit status") continue;
      out += "| " + f.name + " |";
      const Summary& mine = summary[f.name][picker->name];
      for (const auto& p : programs) {
        if (p.name == picker->name) continue;
        const Summary& theirs = summary[f.name][p.name];
        out += (mine.any && theirs.any && theirs.median > 0) ? fmt::format(" {:.2f} |", mine.median / theirs.median)
                                                             : std::string(" n/a |");
      }
      out += "\n";
    }
  }
  for (const auto& s : skipped) out += "\nSkipped: " + s + "\n";

  std::fputs(out.c_str(), stdout);
  if (opt.contains("--out")) std::ofstream(opt["--out"]) << out;
  return 0;
}
