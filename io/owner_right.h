#pragma once

#include <sys/types.h>

#include "io/system_calls.h"

namespace lopline {

// Whether a run as `runUser` can give a new file the owner `owner`: as that owner, or with the
// right to give files away (CAP_CHOWN) where that owner is one of the users its namespace knows.
// Without /proc to tell, only root is taken to have the right.
bool mayGiveOwner(SystemCalls& system, uid_t runUser, uid_t owner);

}  // namespace lopline
