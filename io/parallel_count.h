#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sys/system_calls.h"
#include "text/line_count.h"
#include "text/line_starts.h"
#include "text/page_buffer.h"

namespace lopline {

// The read buffers of a count in `parts` parts, one block each, had before the run moves
// anything: memory that cannot be had then makes fewer parts, not a failure after the move.
// Fewer than two buffers mean a count on the run's own thread.
std::vector<PageBuffer> reservePartBuffers(int parts, std::size_t blockSize);

// Goes on with the count `before` of the bytes up to `from` exactly as LineReader::countLines
// would, with the same line starts in `starts`, the same early stop at `limit` lines and the
// same end of the text: the rest of the file up to `size`, cut into as many parts of whole
// blocks as `buffers` holds, each read with readAt into its buffer by a thread of its own (or by
// the calling thread where no thread can be had), joined in order. A failed read, a file cut
// short or a user break in any part stops all of them; its failure is set on the calling thread
// once every thread has ended.
CountedText countLinesInParts(SystemCalls& system, int fd, std::uint64_t from,
                              std::uint64_t size, std::vector<PageBuffer>& buffers,
                              std::int64_t limit, LineStarts* starts, const LineCount& before);

}  // namespace lopline
