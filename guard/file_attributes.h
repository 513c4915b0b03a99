#pragma once

#include "sys/system_calls.h"

namespace lopline {

// Gives the file open as `to` the access control list of the file open as `from`, or none where
// that has none: a new file takes one over from its directory's default list, which would let
// in whoever that directory's owner chose. A failure stays pending.
void copyAccessControlList(SystemCalls& system, int from, int to);

// Gives the file open as `to` the other extended attributes of the file open as `from`. An
// attribute that the file system or the process may not have (trusted. or security. names for a
// plain user) is left out; any other failure stays pending.
void copyExtendedAttributes(SystemCalls& system, int from, int to);

}  // namespace lopline
