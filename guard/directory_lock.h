#pragma once

#include "guard/file_directory.h"

namespace lopline {

// Takes the lock of the file's directory (flock), held until the directory's descriptor is
// released at the end of the run, so that two runs in one directory never work at once: one
// would put back or move aside the files of the other. While another run could hold it (a live
// process that holds this lock and acts as root, as the directory's owner, as the run's own
// user, or as the file's owner where that user may write in the directory: see LockHolders),
// the run waits, looking again every 50 ms, for at most ten minutes of a clock that only goes
// forward; then, or at a user break, the failure is pending with nothing moved. A lock held by
// anyone else, by a process out of the run's sight, or a file system that cannot lock, leaves
// the run to go on without it: nobody else can hold the run up so.
void lockDirectory(SystemCalls& system, const FileDirectory& directory);

}  // namespace lopline
