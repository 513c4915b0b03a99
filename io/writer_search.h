#pragma once

#include "io/system_calls.h"

namespace lopline {

// Where the system grants no lease (a file system without them, a process without the right to
// take one), the processes that hold `file` open for writing are looked for among the open
// descriptors that /proc shows, this process's own left out. It cannot see processes of another
// PID namespace, those that /proc hides (hidepid=), other machines of a network file system, nor
// a writer of an overlay's upper file. Returns 1 when a writer is found, 0 when none is seen, and
// the negated errno when /proc could not be read at all.
int searchForWriters(SystemCalls& system, const FileStatus& file);

}  // namespace lopline
