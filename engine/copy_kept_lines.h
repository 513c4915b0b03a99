#pragma once

#include <cstdint>
#include <optional>

#include "engine/cut_request.h"
#include "io/line_file.h"
#include "text/line_starts.h"
#include "io/status_line.h"

namespace lopline {

// Copies the lines to keep from `source`, open at its first line, into the empty `target`, and
// writes the result line. `totalLines` is above `keepLines`; `starts` are the line starts found
// while counting, which tail mode has and head mode has no use for.
void copyKeptLines(LineFile& source, LineFile& target, const CutRequest& request,
                   std::int64_t totalLines, const std::optional<LineStarts>& starts,
                   StatusLine& status);

}  // namespace lopline
