#pragma once

#include <optional>

#include "sys/system_calls.h"

namespace lopline {

// The processors' worth of time that the control groups of this process allow it (systemd's
// CPUQuota=, a container's cpu.max): the smallest limit from its own group up to the highest one
// it sees, of whichever version of control groups holds the cpu controller. None where no limit
// is set or /proc and the groups cannot be read.
std::optional<double> processorQuota(SystemCalls& system);

}  // namespace lopline
