#pragma once

#include <string_view>

#include "engine/cut_request.h"
#include "io/status_line.h"
#include "sys/system_calls.h"

namespace lopline {

// Cuts the file down under its own name: looks the name up once and locks its directory, opens
// the file, moves it aside to the temporary name beside it, makes a new file under its name and
// counts the lines. With no more lines than asked for the former file goes back as it was (the
// two names exchanged, the new file erased, or kept aside where it may not be); otherwise the
// kept lines are copied to the new file and the former file is erased once they are on stable
// storage. Returns when the run has ended well. A failed step or a break ends the run through
// checkIo once the run's work is undone: the file is back under its name as it was, and only
// where the undo itself fails does the former file lie whole under the temporary name, with
// the failure's cause telling where each file lies. From the last step on, a break changes
// nothing.
void replaceInPlace(const CutRequest& request, SystemCalls& system, StatusLine& status);

}  // namespace lopline
