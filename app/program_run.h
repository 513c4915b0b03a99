#pragma once

#include <string>
#include <vector>

#include "io/system_calls.h"

namespace lopline {

// One whole run of lopline: the banner, the command line, the cut. Returns the exit status.
// `typed` are the arguments after the program's name.
int runProgram(const std::vector<std::string>& typed, SystemCalls& system);

}  // namespace lopline
