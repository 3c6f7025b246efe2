// Signals through a signalfd: blocked for normal delivery, read by the loop like any descriptor.
#include "mirrel_daemon/core/signal_fd.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace mirrel::daemon {
namespace {

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

std::expected<SignalFd, Error> SignalFd::create() {
  const sigset_t set = handled_signals();
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return std::unexpected(Error::io(ForeignError::os(errno)));
  const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    return std::unexpected(Error::io(ForeignError::os(saved)));
  }
  return SignalFd(base::UniqueFd(fd));
}

std::optional<int> SignalFd::read() {
  signalfd_siginfo info{};
  const ssize_t n = ::read(fd_.get(), &info, sizeof info);
  if (n != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace mirrel::daemon
