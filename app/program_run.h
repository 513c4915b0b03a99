#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/system_calls.h"

namespace lopline {

// One whole run of lopline: the banner, the command line, the cut. Returns the exit status.
// `typed` are the arguments after the program's name.
int runProgram(const std::vector<std::string>& typed, SystemCalls& system);

// A run that can have no memory at all: the banner and the failure message, with nothing on
// disk touched, and the line on standard error about `fileName` (argument 1 as typed; nullopt
// where none was).
int runWithoutMemory(std::optional<std::string_view> fileName, SystemCalls& system);

// The run of the program's own command line, `argc` and `argv` as main has them: runProgram,
// or runWithoutMemory where not even the arguments can be held.
int runCommandLine(int argc, char** argv, SystemCalls& system);

}  // namespace lopline
