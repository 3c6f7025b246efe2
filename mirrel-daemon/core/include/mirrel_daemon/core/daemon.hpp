// The daemon: one thread, one poll loop over the X connections, the socket and the signals,
// recording what is copied and answering requests.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mirrel/config/types.hpp"
#include "mirrel/error.hpp"

namespace mirrel::daemon {

/// Where the daemon finds what it needs; the defaults are the user's own.
struct DaemonSetup {
  /// The configuration file read at start and at each reload; nothing means none (defaults).
  std::optional<std::filesystem::path> config_path = config::Config::default_path();
  /// The X display; nothing means `DISPLAY`.
  std::optional<std::string> display;
};

class DaemonCore;

/// The running daemon. Not movable once created: its parts call back into it.
class Daemon {
 public:
  /// Compiles the filters (an ignore pattern that does not compile is an error), connects to X,
  /// takes the socket, becomes the clipboard manager (`Other` when another program owns
  /// CLIPBOARD_MANAGER) and opens the history.
  static std::expected<std::unique_ptr<Daemon>, Error> create(const DaemonSetup& setup, config::Config config);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  /// Serves until SIGTERM, SIGINT or a `quit` request (then finishes the replies in flight,
  /// closes the database and removes the socket); an error when the X connection is lost.
  std::expected<void, Error> run();

 private:
  explicit Daemon(std::unique_ptr<DaemonCore> core);
  std::unique_ptr<DaemonCore> core_;
};

/// The configuration file at `path`, the defaults when there is none; unlike the picker, the
/// daemon refuses a file it cannot read or parse, since its filters keep secrets out of the history.
std::expected<config::Config, Error> load_daemon_config(const std::optional<std::filesystem::path>& path);

/// `mirrel daemon`: logging, the daemon's life, the failure report; returns the exit status.
int run_daemon(const DaemonSetup& setup = {});

}  // namespace mirrel::daemon
