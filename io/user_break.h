#pragma once

namespace lopline {

// Ctrl-C (SIGINT) and Ctrl-\ (SIGQUIT) are user breaks: the operation under way fails and the run
// ends with the failure message. Handlers are installed without SA_RESTART, so a read blocked on
// a pipe returns at once.
void installBreakHandling();
// Gives SIGINT and SIGQUIT back to the system.
void restoreBreakHandling();
// From now on a break ends the process at once with status 255: the failure message is under way
// or the run is closing down.
void endAtOnceOnBreak();

// Notes a break as the handler does (also for tests that stand in for the kernel).
void noteUserBreak();
// Whether a break has come since the last call; a break is reported once.
bool takeUserBreak();

}  // namespace lopline
