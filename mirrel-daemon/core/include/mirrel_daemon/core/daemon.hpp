// The daemon: one thread, one poll loop over the X connections, the socket and the signals,
// recording what is copied and answering requests.
#pragma once

#include <expected>
#include <memory>

#include "mirrel/config/types.hpp"
#include "mirrel/error.hpp"
#include "mirrel_daemon/core/daemon_setup.hpp"

namespace mirrel::daemon {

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

/// `mirrel daemon`: logging, the daemon's life, the failure report; returns the exit status.
int run_daemon(const DaemonSetup& setup = {});

}  // namespace mirrel::daemon
