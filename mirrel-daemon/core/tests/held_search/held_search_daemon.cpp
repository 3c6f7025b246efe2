// The daemon built for tests only, with its searches beside the loop held: each waits for one
// byte on the FIFO named on the command line, so a test decides when a search may run.
// Usage: held-search-daemon FIFO (the environment as for `mirrel daemon`).
#include <cstdio>

#include "mirrel_daemon/core/daemon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: held-search-daemon FIFO\n", stderr);
    return 2;
  }
  mirrel::daemon::DaemonSetup setup;
  setup.search_options.gate = argv[1];
  return mirrel::daemon::run_daemon(setup);
}
