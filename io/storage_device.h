#pragma once

#include <sys/types.h>

#include "sys/system_calls.h"

namespace lopline {

// Whether reading the block device `device` in several places at once makes it seek, as a
// spinning disk does, by what the kernel says of it (its queue's "rotational"). A device the
// kernel tells nothing of (a file system over the network, overlayfs, btrfs, which have no block
// device of their own) is taken to seek.
bool deviceSeeks(SystemCalls& system, dev_t device);

}  // namespace lopline
