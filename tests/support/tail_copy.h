#pragma once

#include <cstddef>
#include <cstdint>

#include "io/failure.h"
#include "io/line_file.h"

namespace lopline::testing {

// Copies `count` lines as tail mode does: in runs, and one line alone where a run takes none.
// Returns how many were copied; stops at a failure.
inline std::size_t copyInRuns(LineFile& source, LineFile& target, std::size_t count) {
  std::size_t copied = 0;
  while (copied < count && pendingFailure() == 0) {
    auto lines = static_cast<std::size_t>(
        source.copyLinesTo(target, static_cast<std::int64_t>(count - copied)));
    if (lines == 0) {
      source.copyLineTo(target);
      lines = 1;
    }
    copied += lines;
  }
  return copied;
}

}  // namespace lopline::testing
