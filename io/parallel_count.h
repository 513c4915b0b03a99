#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/line_count.h"
#include "text/line_starts.h"
#include "text/page_buffer.h"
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

// How a regular file is best counted: in how many parts, and, on one reader, whether a thread
// should keep the kernel reading ahead of it (ReadAhead).
struct CountPlan {
  int parts = 1;
  bool readAhead = false;
};

// The plan for a file: one part below the sizes above, on a single processor or a quota of less
// than two processors' time, or when some of it is not in the page cache and its device seeks
// (several readers would only make a spinning disk seek), and then read ahead of the one reader;
// otherwise as many parts as the processors the process may run on and the whole processors its
// quota allows, also for a file not in the cache on a device that does not seek (it serves
// several reads in its queue faster than one).
CountPlan planCount(SystemCalls& system, int fd, const FileStatus& file,
                    const PartCounting& counting);

// The read buffers of a count in `parts` parts, one block each, had before the run moves
// anything: memory that cannot be had then makes fewer parts, not a failure after the move.
// Fewer than two buffers mean a count on the run's own thread.
std::vector<PageBuffer> reservePartBuffers(int parts, std::size_t blockSize);

// Goes on with the count `before` of the bytes up to `from` exactly as LineReader::countLines
// would, with the same line starts in `starts` and the same early stop at `limit` lines: the
// rest of the file up to `size`, cut into as many parts of whole blocks as `buffers` holds,
// each read with readAt into its buffer by a thread of its own (or by the calling thread where
// no thread can be had), joined in order. A failed read, a file cut short or a user break in
// any part stops all of them; its failure is set on the calling thread once every thread has
// ended.
std::int64_t countLinesInParts(SystemCalls& system, int fd, std::uint64_t from,
                               std::uint64_t size, std::vector<PageBuffer>& buffers,
                               std::int64_t limit, LineStarts* starts, const LineCount& before);

}  // namespace lopline
