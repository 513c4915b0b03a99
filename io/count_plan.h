#pragma once

#include <cstdint>

#include "sys/system_calls.h"

namespace lopline {

// When the count of a file pays to be shared out among threads. Measured on a 15-core machine
// with the file cached: from 16 MiB in parts of 4 MiB the threads save more than they cost to
// start (7.6 ms instead of 9.1 ms for a whole run at 16 MiB, 17 ms instead of 38 ms at 256 MiB),
// and beyond 8 threads memory bandwidth, not the processors, bounds the count.
struct PartCounting {
  std::uint64_t minimumSize = std::uint64_t{16} << 20;     // smaller files: one thread
  std::uint64_t minimumPartSize = std::uint64_t{4} << 20;  // no part smaller than this
  int maximumParts = 8;
};

// How a regular file is best counted: in how many parts, and, on one reader, how much a thread
// that keeps the kernel reading ahead of it (ReadAhead) asks for at a time, 0 for no such thread.
// A count with a line limit reads the first part's worth on its own before it starts either:
// the few lines of head mode often all lie in it.
struct CountPlan {
  int parts = 1;
  std::uint64_t readAheadWindow = 0;
  std::uint64_t firstPart = 0;
  bool cached = true;  // the places probed were in the page cache (or none was probed)
};

// The plan for a file: one part below the sizes above, on a single processor or a quota of less
// than two processors' time, or when some of it is not in the page cache and its device seeks
// (several readers would only make a spinning disk seek), and then read ahead of the one reader
// where that pays (readAheadWindow); otherwise as many parts as the processors the process may
// run on and the whole processors its quota allows, also for a file not in the cache on a device
// that does not seek (it serves several reads in its queue faster than one).
CountPlan planCount(SystemCalls& system, int fd, const FileStatus& file,
                    const PartCounting& counting);

// How much a thread reading ahead of the one reader of a file on `device` asks for at a time,
// or 0 where the kernel's own read-ahead does better without it (see the .cc).
std::uint64_t readAheadWindow(SystemCalls& system, dev_t device);

}  // namespace lopline
