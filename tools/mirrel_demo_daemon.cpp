// A small stand-in for the clipboard daemon: serves a history loaded from a JSON file on a Unix
// socket, one connection at a time, for demos and end-to-end tests of the picker.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "mirrel/ipc/protocol.hpp"

namespace proto = mirrel::ipc::protocol;

namespace {

constexpr std::size_t kMaxRequestBytes = 1024 * 1024;
constexpr auto kClientTimeout = std::chrono::seconds(5);

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

struct Options {
  std::string socket;
  std::filesystem::path history;
  std::optional<std::filesystem::path> requests;
};

void usage(std::FILE* to) {
  std::fputs("usage: mirrel-demo-daemon --socket PATH [--history FILE] [--requests FILE]\n", to);
}

// The sample history: next to the executable when installed or built, else in the source tree.
std::filesystem::path default_history() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = exe.parent_path() / "demo-history.json";
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return MIRREL_DEMO_HISTORY_SOURCE;
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  o.history = default_history();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (arg == "--socket") {
      o.socket = value;
    } else if (arg == "--history") {
      o.history = value;
    } else if (arg == "--requests") {
      o.requests = std::filesystem::path(value);
    } else {
      return std::nullopt;
    }
  }
  if (o.socket.empty()) return std::nullopt;
  return o;
}

std::optional<std::vector<proto::EntryInfo>> load_history(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mirrel-demo-daemon: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto data = nlohmann::json::parse(text, nullptr, false);
  if (data.is_discarded()) {
    std::fprintf(stderr, "mirrel-demo-daemon: %s is not valid JSON\n", path.c_str());
    return std::nullopt;
  }
  auto entries = proto::read_history(data);
  if (!entries) {
    std::fprintf(stderr, "mirrel-demo-daemon: %s: %s\n", path.c_str(), entries.error().description.c_str());
    return std::nullopt;
  }
  return std::move(*entries);
}

// A 48x32 PNG of one blue.
constexpr std::string_view kPicture{
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x30\x00\x00\x00\x20\x08\x02\x00"
    "\x00\x00\xdb\xb6\x6c\x4b\x00\x00\x00\x31\x49\x44\x41\x54\x78\xda\xed\xce\x41\x0d\x00\x00\x08\x04\xa0\x8b"
    "\x63\x3a\x73\x1a\xcb\x16\xce\x07\x1b\x01\x48\xf5\xbc\x12\x21\x21\x21\x21\x21\x21\x21\x21\x21\x21\x21"
    "\x21\x21\x21\x21\x21\xa1\x4b\x0b\xed\x39\x34\x79\xf4\x5e\xb6\x13\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
    "\x60\x82",
    106};

class Daemon {
 public:
  Daemon(std::vector<proto::EntryInfo> entries, std::optional<std::filesystem::path> requests)
      : entries_(std::move(entries)), requests_path_(std::move(requests)) {}

  // Answers one request line with one reply line.
  std::string answer(const std::string& line) {
    auto command = proto::read_command(line);
    if (!command) return failure("invalid request: " + command.error().description);
    if (const auto* history = std::get_if<proto::History>(&*command)) {
      const auto count = std::min<std::uint64_t>(history->limit, entries_.size());
      return proto::write_history_response(
          std::vector<proto::EntryInfo>(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count)));
    }
    if (const auto* select = std::get_if<proto::Select>(&*command)) {
      const auto it = find(select->id);
      if (it == entries_.end()) return failure(fmt::format("entry not found: {}", select->id));
      // The chosen entry goes to the top of the history, as a fresh copy would.
      std::rotate(entries_.begin(), it, it + 1);
      std::fputs((proto::write_entry(entries_.front()) + "\n").c_str(), stdout);
      std::fflush(stdout);
      return proto::write_response(proto::Response{true, std::nullopt, std::nullopt});
    }
    if (const auto* del = std::get_if<proto::Delete>(&*command)) {
      const auto it = find(del->id);
      if (it == entries_.end()) return failure(fmt::format("entry not found: {}", del->id));
      entries_.erase(it);
      return proto::write_response(proto::Response{true, std::nullopt, std::nullopt});
    }
    if (const auto* wanted = std::get_if<proto::Thumbnail>(&*command)) {
      const auto it = find(wanted->id);
      if (it == entries_.end()) return failure(fmt::format("entry not found: {}", wanted->id));
      // Every image shows the same small blue picture, as a daemon that made one would send.
      std::optional<proto::EntryThumbnail> picture;
      if (it->content_type == "image") picture = proto::EntryThumbnail{it->id, std::string(kPicture)};
      return proto::write_response(proto::Response{true, proto::thumbnail_to_json(picture), std::nullopt});
    }
    return failure(fmt::format("unsupported command: {}", proto::command_name(*command)));
  }

  void log_request(const std::string& line) {
    if (!requests_path_) return;
    std::ofstream out(*requests_path_, std::ios::binary | std::ios::app);
    out << line;
    if (line.empty() || line.back() != '\n') out << '\n';
    out.flush();
  }

 private:
  static std::string failure(std::string text) {
    return proto::write_response(proto::Response{false, std::nullopt, std::move(text)});
  }

  std::vector<proto::EntryInfo>::iterator find(std::uint64_t id) {
    return std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e.id == id; });
  }

  std::vector<proto::EntryInfo> entries_;
  std::optional<std::filesystem::path> requests_path_;
};

// Waits for `events` with the stop signals unblocked, so a signal cannot slip in between the
// check of the flag and the wait.
bool wait_for(int fd, short events, const sigset_t& wait_mask, std::chrono::steady_clock::time_point deadline,
              bool bounded) {
  for (;;) {
    if (g_stop) return false;
    timespec ts{};
    timespec* timeout = nullptr;
    if (bounded) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    pollfd p{fd, events, 0};
    const int n = ::ppoll(&p, 1, timeout, &wait_mask);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads one request line, up to and including its line feed (the client keeps its side open).
std::optional<std::string> read_request(int fd, const sigset_t& wait_mask) {
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  std::string line;
  std::array<char, 4096> buffer;
  while (line.size() < kMaxRequestBytes) {
    if (!wait_for(fd, POLLIN, wait_mask, deadline, true)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    const auto newline = chunk.find('\n');
    line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
    if (newline != std::string_view::npos) break;
  }
  return line;
}

void write_all(int fd, std::string_view bytes, const sigset_t& wait_mask) {
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && wait_for(fd, POLLOUT, wait_mask, deadline, true)) continue;
    return;
  }
}

int listen_on(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "mirrel-demo-daemon: socket path too long\n");
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A socket left by a daemon that died is replaced; a live one is not.
    bool replaced = false;
    if (errno == EADDRINUSE) {
      const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      if (probe >= 0) ::close(probe);
      struct stat st {};
      if (!alive && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && ::unlink(path.c_str()) == 0) {
        replaced = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      }
    }
    if (!replaced) {
      std::fprintf(stderr, "mirrel-demo-daemon: cannot bind %s: %s\n", path.c_str(), std::strerror(errno));
      ::close(fd);
      return -1;
    }
  }
  if (::listen(fd, 16) != 0) {
    std::fprintf(stderr, "mirrel-demo-daemon: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_args(argc, argv);
  if (!options) {
    usage(stderr);
    return 2;
  }
  auto entries = load_history(options->history);
  if (!entries) return 1;

  // SIGTERM and SIGINT are blocked except while waiting, where they end the wait and the loop.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigset_t wait_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ::sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  sigdelset(&wait_mask, SIGTERM);
  sigdelset(&wait_mask, SIGINT);

  const int listener = listen_on(options->socket);
  if (listener < 0) return 1;
  std::printf("mirrel-demo-daemon: listening on %s with %zu entries\n", options->socket.c_str(), entries->size());
  std::fflush(stdout);

  Daemon daemon(std::move(*entries), options->requests);
  while (!g_stop) {
    if (!wait_for(listener, POLLIN, wait_mask, {}, false)) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    if (auto line = read_request(fd, wait_mask)) {
      daemon.log_request(*line);
      write_all(fd, daemon.answer(*line) + "\n", wait_mask);
    }
    ::close(fd);
  }

  ::close(listener);
  ::unlink(options->socket.c_str());
  return 0;
}
