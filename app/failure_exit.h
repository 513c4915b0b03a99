#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "io/line_writer.h"
#include "sys/system_calls.h"

namespace lopline {

// The one way a run ends, after its last step (`status` 0) or after the failed check of one
// (`status` its failure number): a status that is not 0 writes the failure message, and when
// that write fails too, the runtime error report follows. Last of all, after every byte of
// standard output, the line on standard error tells the cause, about `fileName` (as typed) or
// standard output; a finding noted at an ordinary end is told so too. Returns the status to
// hand to the system.
int failureExit(std::int16_t status, LineWriter& standardOutput, SystemCalls& system,
                std::string_view fileName);

// The end of a run that cannot have memory at all, not even for what ends a failed step: the
// lines it would have shown first, `shown`, and the failure message go out in one write, as a
// redirected output's last block does; then the runtime error report where a console did not
// take it, and the line on standard error, that memory ran out, about `fileName` as typed or
// (nullopt) no file. It takes nothing but the stack.
// Returns the status to hand to the system.
int failureExitWithoutMemory(std::span<const std::string_view> shown, SystemCalls& system,
                             std::optional<std::string_view> fileName);

}  // namespace lopline
