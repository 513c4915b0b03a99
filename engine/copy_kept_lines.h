#pragma once

#include <cstdint>

#include "engine/copy_while_counting.h"
#include "engine/cut_request.h"
#include "io/line_reader.h"
#include "io/status_line.h"

namespace lopline {

// Copies the lines to keep from `source` into `target`, and writes the result line.
// `totalLines` is above `keepLines`. In tail mode `source` is open at its first line, `target`
// empty, and the count has noted where the lines start; in head mode `target` holds the lines
// copied `ahead` while they were counted, and `source` stands at the next one.
void copyKeptLines(LineReader& source, LineWriter& target, const CutRequest& request,
                   std::int64_t totalLines, const CopiedAhead& ahead, StatusLine& status);

}  // namespace lopline
