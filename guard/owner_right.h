#pragma once

#include <sys/types.h>

#include <optional>

#include "sys/system_calls.h"

namespace lopline {

// Who the run is, as the owner rule sees it. In a user namespace other than the first, every
// user and every group that the namespace does not map reads as one id, the kernel's overflow
// user and group (nobody and nogroup unless set otherwise): a file of root's, or of a third
// user, then reads as owned by that user, and a group of theirs as that group. Whose such a file
// or group really is cannot be told, so those two ids are never the run's to give or to keep.
struct RunUser {
  uid_t id = 0;                        // the effective user
  std::optional<uid_t> unmappedUser;   // none in the first namespace, which maps every id
  std::optional<gid_t> unmappedGroup;  // likewise
};

// The run's user and what its namespace shows for the ids it does not map, as the kernel
// itself tells it (readKernelFile). Where it does not tell that the namespace is the first (no
// /proc, something mounted over its files, a kernel without openat2), the namespace is taken
// for another, with the default overflow ids where those cannot be read: whoever may mount in a
// namespace of theirs could otherwise hide from the run where it runs.
RunUser runUserOf(SystemCalls& system);

// Whether the run can give a new file the owner `owner`: as that owner, or with the right to
// give files away (CAP_CHOWN) where that owner is one of the users its namespace knows.
// Without /proc to tell, only root is taken to have the right.
bool mayGiveOwner(SystemCalls& system, const RunUser& run, uid_t owner);

// Gives the new file open as `to` the former file's owner and group, where the run may give
// that group (mayGiveOwner allowed the owner); returns whether the group was kept. Where it was
// not, the new file stays with the group it was made with. A failure stays pending.
bool giveFormerOwner(SystemCalls& system, const RunUser& run, int to, const FileMode& former);

}  // namespace lopline
