#pragma once

#include <cstdint>

#include "engine/cut_request.h"
#include "io/line_file.h"
#include "io/line_starts.h"
#include "io/status_line.h"

namespace lopline {

// Copies the lines to keep from `source`, open at its first line, into the empty `target`, and
// writes the result line. `totalLines` is above `keepLines`; `starts` are the line starts found
// while counting, for tail mode.
void copyKeptLines(LineFile& source, LineFile& target, const CutRequest& request,
                   std::int64_t totalLines, const LineStarts& starts, StatusLine& status);

}  // namespace lopline
