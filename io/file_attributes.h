#pragma once

#include "io/system_calls.h"

namespace lopline {

// Gives the file open as `to` the extended attributes of the file open as `from`, the access
// control list among them. An attribute that the file system or the process may not have
// (trusted. or security. names for a plain user) is left out; any other failure stays pending.
void copyExtendedAttributes(SystemCalls& system, int from, int to);

}  // namespace lopline
