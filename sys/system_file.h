#pragma once

#include <string>

#include "sys/system_calls.h"

namespace lopline {

// Reads the whole of a small file of the system's own, such as /proc/locks, into `text`;
// returns 0 or the negated errno. Its failure is the caller's to weigh: it records none.
int readSystemFile(SystemCalls& system, const std::string& path, std::string& text);

// The same for a file that the kernel keeps under /proc, where what the run reads must be the
// kernel's and nothing mounted over it (openKernelFile).
int readKernelFile(SystemCalls& system, const std::string& path, std::string& text);

}  // namespace lopline
