#include "io/user_break.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace lopline {
namespace {

// Atomic, as the threads of a count read it while the handler may set it.
std::atomic<int> breakPending = 0;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
volatile sig_atomic_t endAtOnce = 0;

void onBreak(int) {
  if (endAtOnce) ::_exit(255);
  breakPending = 1;
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(signal, &action, nullptr);
}

// Ctrl-C and Ctrl-\ always break the run; a request to stop (SIGTERM) and a hang-up (SIGHUP)
// do too, unless the process came to life with them ignored, as under nohup.
constexpr int breakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr bool alwaysTaken(int signal) { return signal == SIGINT || signal == SIGQUIT; }

sigset_t taken;  // the break signals whose handling the run took over
struct sigaction leaseSignalBefore {};
bool leaseSignalIgnored = false;

void handleTaken(void (*handler)(int)) {
  for (int signal : breakSignals) {
    if (sigismember(&taken, signal)) handle(signal, handler);
  }
}

bool inheritedIgnored(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

}  // namespace

void installBreakHandling() {
  endAtOnce = 0;
  sigemptyset(&taken);
  for (int signal : breakSignals) {
    if (!alwaysTaken(signal) && inheritedIgnored(signal)) continue;
    sigaddset(&taken, signal);
    handle(signal, onBreak);
  }
  // A reader that has gone away makes a failed write, and a file size limit a failed write
  // too, not a silent death.
  handle(SIGPIPE, SIG_IGN);
  handle(SIGXFSZ, SIG_IGN);
}

void ignoreLeaseSignal() {
  if (leaseSignalIgnored) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGIO, &ignore, &leaseSignalBefore);
  leaseSignalIgnored = true;
}

void restoreBreakHandling() {
  handleTaken(SIG_DFL);
  if (leaseSignalIgnored) ::sigaction(SIGIO, &leaseSignalBefore, nullptr);
  leaseSignalIgnored = false;
}

// The calling thread's mask: POSIX leaves sigprocmask unspecified in a process with threads.
BreaksHeld::BreaksHeld() { ::pthread_sigmask(SIG_BLOCK, &taken, nullptr); }

BreaksHeld::~BreaksHeld() { ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr); }

void discardHeldBreaks() {
  const timespec now{};
  while (::sigtimedwait(&taken, nullptr, &now) > 0) {
  }
}

void ignoreBreaks() {
  // A signal held back while its action becomes "ignore" is dropped, never delivered.
  handleTaken(SIG_IGN);
  breakPending = 0;
}

void endAtOnceOnBreak() { endAtOnce = 1; }

void noteUserBreak() { breakPending = 1; }

bool takeUserBreak() { return breakPending.exchange(0) != 0; }

bool userBreakNoted() { return breakPending.load() != 0; }

}  // namespace lopline
