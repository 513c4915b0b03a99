#include "io/user_break.h"

#include <signal.h>
#include <unistd.h>

namespace lopline {
namespace {

volatile sig_atomic_t breakPending = 0;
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

constexpr int breakSignals[] = {SIGINT, SIGQUIT};

sigset_t breakSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : breakSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void installBreakHandling() {
  endAtOnce = 0;
  handle(SIGINT, onBreak);
  handle(SIGQUIT, onBreak);
  // A reader that has gone away makes a failed write, not a silent death.
  handle(SIGPIPE, SIG_IGN);
}

void restoreBreakHandling() {
  handle(SIGINT, SIG_DFL);
  handle(SIGQUIT, SIG_DFL);
}

BreaksHeld::BreaksHeld() {
  sigset_t set = breakSet();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

BreaksHeld::~BreaksHeld() {
  sigset_t set = breakSet();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void ignoreBreaks() {
  // A signal held back while its action becomes "ignore" is dropped, never delivered.
  for (int signal : breakSignals) handle(signal, SIG_IGN);
  breakPending = 0;
}

void endAtOnceOnBreak() { endAtOnce = 1; }

void noteUserBreak() { breakPending = 1; }

bool takeUserBreak() {
  if (!breakPending) return false;
  breakPending = 0;
  return true;
}

}  // namespace lopline
