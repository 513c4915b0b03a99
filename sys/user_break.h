#pragma once

namespace lopline {

// Ctrl-C (SIGINT) and Ctrl-\ (SIGQUIT) are user breaks, and so are SIGTERM and SIGHUP unless
// they came ignored: the operation under way fails and the run ends with the failure message.
// Handlers are installed without SA_RESTART, so a call that waits returns at once, and stay so
// up to the exit: never the system's default, which would end a finished run with the
// signal's status. SIGPIPE and SIGXFSZ are ignored: the write that meets them fails instead.
void installBreakHandling();
// A lease's holder hears of another process's conflicting open by SIGIO, which would end the
// process: from the first lease on, up to the exit, it is ignored (the run asks for the lease's
// state instead).
void ignoreLeaseSignal();
// From now on a break ends the process at once with status 255: the failure message is under way
// or the run is closing its standard output. Not after ignoreBreaks.
void endAtOnceOnBreak();

// Holds breaks back while the step that completes a run on disk is made, or while a failed run
// undoes its work: a break then lands before the step (takeUserBreak tells) or after it, never
// inside it.
class BreaksHeld {
 public:
  BreaksHeld();
  ~BreaksHeld();
  BreaksHeld(const BreaksHeld&) = delete;
  BreaksHeld& operator=(const BreaksHeld&) = delete;
};

// While breaks are held: drops those that came meanwhile, so that they end nothing more once
// they are let through again.
void discardHeldBreaks();

// The run's end is decided (its work is on disk, or its standard output is closed): from now on
// a break changes nothing of how it ends, one held back included; it still ends a call that
// waits.
void ignoreBreaks();

// Whether a break has come since the last call; a break is reported once.
bool takeUserBreak();
// Whether a break has come and is not taken yet, from any thread: the threads of a count stop
// on it and leave the taking to the run's own thread.
bool userBreakNoted();

}  // namespace lopline
