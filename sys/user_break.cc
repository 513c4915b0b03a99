#include "sys/user_break.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace lopline {
namespace {

// Atomic, as the threads of a count read it while the handler may set it.
std::atomic<int> breakPending = 0;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// What a break does as the run goes on. The handler stays installed to the very exit, never
// the system's default: a break that lands once the run's end is decided would otherwise end
// the process with the signal's status. Installed, it still ends a call that waits (a last flush
// into a full pipe), which then fails as the run's last calls may.
enum BreakAction : sig_atomic_t {
  noteBreak,      // the run is under way: the operation fails and the run ends as a break
  endWith255,     // the failure message is under way, or the standard output closing
  changeNothing,  // the run's end is decided
};
volatile sig_atomic_t breakAction = noteBreak;

void onBreak(int) {
  if (breakAction == endWith255) ::_exit(255);
  if (breakAction == noteBreak) breakPending = 1;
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
bool leaseSignalIgnored = false;

bool inheritedIgnored(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

}  // namespace

void installBreakHandling() {
  breakAction = noteBreak;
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
  handle(SIGIO, SIG_IGN);
  leaseSignalIgnored = true;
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
  // One held back meanwhile reaches the handler once let through, and does nothing there.
  breakAction = changeNothing;
  breakPending = 0;
}

void endAtOnceOnBreak() {
  if (breakAction != changeNothing) breakAction = endWith255;
}

bool takeUserBreak() { return breakPending.exchange(0) != 0; }

bool userBreakNoted() { return breakPending.load() != 0; }

}  // namespace lopline
