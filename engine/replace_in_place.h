#pragma once

#include <string_view>

#include "engine/cut_request.h"
#include "io/status_line.h"
#include "sys/system_calls.h"

namespace lopline {

// Cuts the file down under its own name: opens it, moves it aside to the temporary name beside
// it, creates a new file under its name, counts its lines and either puts it back untouched (no
// more lines than asked for) or copies the kept lines and erases the temporary file. Returns
// when the run has ended well; a failed step ends the run through checkIo, leaving the whole
// former file under the temporary name from the moment it was moved there.
void replaceInPlace(const CutRequest& request, SystemCalls& system, StatusLine& status);

}  // namespace lopline
