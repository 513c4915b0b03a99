/*
 * Polls /proc about once a millisecond until another process rests in a chosen system call, so
 * that a test can act at that moment. One wait accepts a single matching reading; the other builds
 * on it and wants two equal readings 100 ms apart. Nothing is kept between polls.
 */
#include "tests/end_to_end/kernel_wait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace lopline::testing {
namespace {

using Clock = std::chrono::steady_clock;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::string firstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of /proc/PID/stat: R, S, D, Z...
char stateOf(pid_t pid) {
  std::string stat = firstLineOf("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself hold ')', so the last one counts: in "7 (a) b) S 1" it is at 7 and
  // the state at 9.
  std::size_t close = stat.rfind(')');
  // An unreadable or cut-off line counts as an ended process, which stops the wait early.
  return close == std::string::npos || close + 2 >= stat.size() ? 'Z' : stat[close + 2];
}

bool fdNameEnds(pid_t pid, unsigned long fd, const std::string& ending) {
  std::error_code error;
  std::string name = std::filesystem::read_symlink(
                         "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
                         .string();
  // The size check keeps the subtraction from wrapping below zero.
  return !error && name.size() >= ending.size() &&
         name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

bool waitUntilBlockedIn(pid_t pid, long number, const std::string& fdNameEnding) {
  Clock::time_point deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    char state = stateOf(pid);
    if (state == 'Z' || state == 'X') return false;
    // "running" while the task runs; "NR ARG1 ... SP PC" while it sleeps in a call.
    std::istringstream call(firstLineOf("/proc/" + std::to_string(pid) + "/syscall"));
    long current = -1;
    std::string firstArgument;
    // "running" fails to parse and leaves 0 in `current`, which is SYS_read on x86-64; testing the
    // stream first prevents a false match.
    if (call >> current >> firstArgument && current == number &&
        (fdNameEnding.empty() ||
         fdNameEnds(pid, std::stoul(firstArgument, nullptr, 16), fdNameEnding))) {
      return true;
    }
    pause();
  }
  return false;
}

bool waitUntilHeldIn(pid_t pid, long number) {
  // A traced program stops at every call for a moment; one that is held stays there.
  constexpr std::chrono::milliseconds steady{100};
  Clock::time_point deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    // This inner wait has its own deadline, so the total can exceed `patience`.
    if (!waitUntilBlockedIn(pid, number)) return false;
    std::string seen = firstLineOf("/proc/" + std::to_string(pid) + "/syscall");
    std::this_thread::sleep_for(steady);
    if (firstLineOf("/proc/" + std::to_string(pid) + "/syscall") == seen) return true;
  }
  return false;
}

}  // namespace lopline::testing
