#pragma once

#include "io/file_directory.h"

namespace lopline {

// Takes the lock of the file's directory (flock), held until the directory's descriptor is
// released at the end of the run, so that two runs in one directory never work at once: one
// would put back or move aside the files of the other. While another run could hold it (a
// process of root, of the directory's owner or of the run's own user), the run waits, looking
// again every 50 ms, for at most ten minutes; then, or at a user break, the failure is pending
// with nothing moved. A lock held by anyone else, or a file system that cannot lock, leaves the
// run to go on without it: nobody else can hold the run up so.
void lockDirectory(SystemCalls& system, const FileDirectory& directory);

}  // namespace lopline
