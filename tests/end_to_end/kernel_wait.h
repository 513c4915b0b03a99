#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace lopline::testing {

// How long a test waits for the program to reach a point before it gives up on the run.
inline constexpr std::chrono::seconds patience{20};

// Waits until `pid` sleeps inside the system call `number` (SYS_read, SYS_openat), as
// /proc/PID/syscall tells it; when `fdNameEnding` is given, the call's first argument must be a
// descriptor whose path ends so. False when the process ends or time runs out first.
bool waitUntilBlockedIn(pid_t pid, long number, const std::string& fdNameEnding = "");

// Waits until `pid` is held inside the system call `number`: it stays there, with the same
// arguments, for a tenth of a second, as a call that strace delays does.
bool waitUntilHeldIn(pid_t pid, long number);

}  // namespace lopline::testing
