#include "sys/lease_break.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace lopline {
namespace {

// The descriptor whose lease a break ends, or -1.
std::atomic<int> releasedOnBreak = -1;
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void onLeaseBreak(int, siginfo_t* info, void*) {
  const int fd = releasedOnBreak.load();
  if (fd < 0 || info->si_fd != fd) return;
  const int saved = errno;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

}  // namespace

void releaseLeaseWhenBroken(int fd) {
  // With a signal of its own set, the kernel tells which descriptor's lease broke (si_fd).
  ::fcntl(fd, F_SETSIG, SIGIO);
  struct sigaction action {};
  action.sa_sigaction = onLeaseBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigaction(SIGIO, &action, nullptr);
  releasedOnBreak = fd;
}

void keepLeaseWhenBroken() { releasedOnBreak = -1; }

}  // namespace lopline
