#pragma once

#include <cstdint>

#include "engine/cut_request.h"
#include "io/line_reader.h"
#include "io/status_line.h"

namespace lopline {

// Copies the lines to keep from `source`, open at its first line, into the empty `target`, and
// writes the result line. `totalLines` is above `keepLines`; in tail mode the count has noted
// where the lines start.
void copyKeptLines(LineReader& source, LineWriter& target, const CutRequest& request,
                   std::int64_t totalLines, StatusLine& status);

}  // namespace lopline
