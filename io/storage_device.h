#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "sys/system_calls.h"

namespace lopline {

// Whether reading the block device `device` in several places at once makes it seek, as a
// spinning disk does, by what the kernel says of it (its queue's "rotational"). A device the
// kernel tells nothing of (a file system over the network, overlayfs, btrfs, which have no block
// device of their own) is taken to seek.
bool deviceSeeks(SystemCalls& system, dev_t device);

// How many bytes the kernel reads ahead of one reader of a file on `device` by itself: the
// read_ahead_kb of its backing device (/sys/class/bdi/MAJ:MIN; a partition's is its disk's).
// A network or FUSE file system has one under its own number; btrfs, overlayfs and tmpfs do not
// (btrfs names its own, the others have none), and there it is not known.
std::optional<std::uint64_t> kernelReadAhead(SystemCalls& system, dev_t device);

// The largest read, in bytes, that the block device `device` takes in one request (its queue's
// max_sectors_kb; a partition's is its disk's), where the kernel says.
std::optional<std::uint64_t> largestRequest(SystemCalls& system, dev_t device);

}  // namespace lopline
