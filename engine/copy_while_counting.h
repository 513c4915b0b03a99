#pragma once

#include <cstdint>

#include "io/line_reader.h"
#include "io/line_writer.h"
#include "text/failure_cause.h"

namespace lopline {

// What head mode copied of its kept lines while it counted them: the lines already given to
// the new file, where the next kept line starts in the former one, and a write that failed
// meanwhile, which the cut reports once it shows that it is cutting down, where the copy would
// have met it.
struct CopiedAhead {
  std::int64_t lines = 0;
  std::uint64_t end = 0;
  std::int16_t failure = 0;
  FailureCause cause;
};

// In head mode, where the file is larger than one block, its first lines say that it holds
// well more than `keepLines`, and its count would not be shared out among several readers of a
// device (planCount), copies the kept lines from `source`, open at its first byte, to the empty
// `target` while it counts them, and stops as soon as the lines read so far no longer say so:
// on a disk the file is then read once, with its kept lines written meanwhile, instead of read
// to the last kept line and only then copied. What lies behind what it copied is counted as
// before. A read that fails ends the run here, as in the count.
CopiedAhead copyWhileCounting(LineReader& source, LineWriter& target, std::int64_t keepLines);

// The write that failed while the lines were counted, as the pending failure.
void reportFailedWrite(const CopiedAhead& ahead);

}  // namespace lopline
