#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/failure.h"
#include "io/line_reader.h"

namespace lopline::testing {

// Copies `count` lines as a cut does: in runs of as many as the reader takes at once. Returns
// how many were copied; stops at a failure.
inline std::size_t copyInRuns(LineReader& source, LineWriter& target, std::size_t count) {
  std::size_t copied = 0;
  while (copied < count && pendingFailure() == 0) {
    copied += static_cast<std::size_t>(
        source.copyLinesTo(target, static_cast<std::int64_t>(count - copied)));
  }
  return copied;
}

}  // namespace lopline::testing
