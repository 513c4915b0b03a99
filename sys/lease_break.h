#pragma once

namespace lopline {

// While a run counts and copies a file that keeps its name, a program that opens that file to
// write waits for the run's read lease to end: the run answers at once by ending it, from the
// signal handler, so that the program is not held back while its appends change nothing the
// run counts. Only for the lease taken on `fd`; every other lease's signal is ignored, as
// ignoreLeaseSignal has it.
void releaseLeaseWhenBroken(int fd);
// From now on a lease's break is left for the run to answer: a writer waits for it.
void keepLeaseWhenBroken();

}  // namespace lopline
