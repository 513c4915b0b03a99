#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/end_to_end/program.h"

namespace lopline::testing {

// Runs of the built program under strace: to see what it asks of the kernel, and to fail, break
// or hold a chosen call of the real program (-e inject=CALL:error=E, :signal=S, :delay_enter=US).

// Whether strace is here and allowed to trace (a container may forbid ptrace).
bool canTrace();

struct TracedRun {
  ProgramRun run;
  std::vector<std::string> calls;  // strace's lines, one call each
};

struct TraceOptions {
  std::vector<std::string> straceOptions;  // beyond -f and the calls to trace
  std::function<void()> limits;            // in the program's process
  std::string outputPath;                  // standard output, as RunOptions has it
  // Words between strace and the program: a shell that changes what the program starts with.
  std::vector<std::string> runThrough;
  // Runs once the program has started, with the program's own pid (strace's child); keep the
  // traced calls few, as strace waits while its lines are not read.
  std::function<void(pid_t)> whileRunning;
};

// Runs the program under strace, which writes its lines to a pipe: no file, so that a file size
// limit on the program does not cut the trace short. `calls` is strace's trace= list.
TracedRun runTraced(const std::filesystem::path& directory,
                    const std::vector<std::string>& arguments, const std::string& calls,
                    const TraceOptions& trace = {});

// strace's options that count only the calls on `name` in `directory`: -P with the full path,
// by which strace knows a descriptor, and with the name as given, as the *at calls pass it.
std::vector<std::string> callsOn(const std::filesystem::path& directory, const std::string& name);

// strace's options that have the run rename the file aside and make the new file under its
// name, as on a file system that cannot link the file: the link of the former file to the
// temporary name, the run's first, is refused as fs.protected_hardlinks refuses it. Counted
// among the calls on the file's name or on the temporary name.
std::vector<std::string> renamedOrder();

// Where a run is held: the nth call of a kind, among the calls on `onName` in the run's
// directory when it is given.
struct Hold {
  std::string call;  // strace's name of it
  long number;       // SYS_...
  int nth;
  std::string onName;
  // An errno name (EINVAL, EIO): once the hold is over, the call fails with it instead of being
  // made. Empty: it is made.
  std::string thenFails = "";
};

// Runs the program held for a second at `hold` and does `deed` meanwhile, once the program
// stands inside that call. `done` tells whether it got there and the deed was done. `limits`
// run in strace's process before it starts, and so hold for the program too.
TracedRun runHeld(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                  const Hold& hold, const std::function<bool()>& deed, bool& done,
                  const std::function<void()>& limits = {},
                  const std::vector<std::string>& straceOptions = {});

// A point at which a run is held, and what is done there with the program's pid.
struct HeldDeed {
  Hold hold;
  std::function<bool(pid_t)> deed;
};

// Runs the program held at each point in turn for `holdFor`, doing each deed once the program
// stands inside that call; the points are of different calls, all among the calls on one name
// (the first point's onName) or on any. `done` counts the deeds done, in order, up to the
// first that failed or was never reached. `limits` as for runHeld; `straceOptions` beyond
// those of the holds (renamedOrder).
TracedRun runHeldAt(const std::filesystem::path& directory,
                    const std::vector<std::string>& arguments,
                    const std::vector<HeldDeed>& points, int& done,
                    std::chrono::microseconds holdFor = std::chrono::seconds(1),
                    const std::function<void()>& limits = {},
                    const std::vector<std::string>& straceOptions = {});

// The first call at or after `from` that holds every one of `parts`; calls.size() if none does.
std::size_t findCall(const std::vector<std::string>& calls,
                     std::initializer_list<std::string> parts, std::size_t from = 0);

// The result of a call, the number after its last " = ".
long resultOf(const std::string& call);

// The last argument of a call as strace writes it: "read(4, \"\"..., 65536) = 65536" gives
// "65536".
std::string lastArgumentOf(const std::string& call);

// The call's name and its first argument as a number, as in "write(3, ...": a line that holds
// no call gives an empty name.
std::pair<std::string, long> callAndFirstArgument(const std::string& line);

// The calls one per line, for a failure message.
std::string listed(const std::vector<std::string>& calls);

}  // namespace lopline::testing
