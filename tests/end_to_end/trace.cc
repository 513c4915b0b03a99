/*
 * Starts the program under strace, collects strace's lines through a pipe, and picks call names,
 * arguments and results out of them. Each run goes through runTraced, which builds strace's
 * command line for runLopline, points standard error at the pipe and sorts what comes back into
 * the program's own errors and the traced calls. runHeld wraps runHeldAt, which turns holds into
 * delay injections and gives runTraced a hook that does the deeds while the program stands in the
 * held calls. Callers ask canTrace first, since runTraced uses strace's path unchecked.
 */
#include "tests/end_to_end/trace.h"

#include "tests/end_to_end/kernel_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

// The program strace started: the child of strace that runs the program, once it does. Other
// children come and go as strace tries out what the kernel offers.
pid_t tracedChild(pid_t strace) {
  std::string children = "/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) +
                         "/children";
  // Polls once a millisecond, as the program appears only after strace has forked and executed it;
  // after 20 seconds the caller gets -1 for a pid.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream list(children);
    for (pid_t child = 0; list >> child;) {
      std::error_code error;
      // A listed child may be gone before its link is read, so the error code makes that a miss
      // rather than an exception.
      Path exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
      if (!error && exe == programPath()) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

std::string straceProgram() {
  for (const char* place : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (::access(place, X_OK) == 0) return place;
  }
  return "";
}

}  // namespace

bool canTrace() {
  // Tried once per test process by tracing /bin/true, then remembered for every later call.
  static const bool works = [] {
    std::string strace = straceProgram();
    return !strace.empty() &&
           std::system((strace + " -o /dev/null /bin/true >/dev/null 2>&1").c_str()) == 0;
  }();
  return works;
}

TracedRun runTraced(const std::filesystem::path& directory,
                    const std::vector<std::string>& arguments, const std::string& calls,
                    const TraceOptions& trace) {
  int ends[2];
  // Close-on-exec keeps both ends out of the programs started; the copy that dup2 makes as
  // descriptor 2 does not inherit the flag and stays open.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  RunOptions options;
  // strace fails only calls that it traces: the link that renamedOrder refuses among them.
  const bool refusesLink = std::find(trace.straceOptions.begin(), trace.straceOptions.end(),
                                     renamedOrder().back()) != trace.straceOptions.end();
  // The added commas make only a whole name match: "openat,unlinkat" has no ",linkat," in it, so
  // linkat is still appended.
  const std::string tracedCalls = refusesLink && ("," + calls + ",").find(",linkat,") == std::string::npos
                                      ? calls + ",linkat"
                                      : calls;
  options.launcher = {straceProgram(), "-f", "-e", "trace=" + tracedCalls};
  options.launcher.insert(options.launcher.end(), trace.straceOptions.begin(),
                          trace.straceOptions.end());
  options.launcher.push_back("--");
  options.launcher.insert(options.launcher.end(), trace.runThrough.begin(),
                          trace.runThrough.end());
  options.outputPath = trace.outputPath;
  int writer = ends[1];
  options.inChild = [writer, &trace] {
    ::dup2(writer, 2);
    // The leak check cannot run under a tracer and would fail the run.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Added after the caller's own options, which stay in force.
    std::string value = sanitizer ? std::string(sanitizer) + ":detect_leaks=0" : "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", value.c_str(), 1);
    if (trace.limits) trace.limits();
  };
  std::string lines;
  // The parent has to drop its writing end first, or the read would never see the end of the pipe.
  // The hook then runs to completion before any line is read.
  options.whileRunning = [&](pid_t strace) {
    ::close(ends[1]);
    if (trace.whileRunning) trace.whileRunning(tracedChild(strace));
    lines = readUntilEnd(ends[0]);
  };
  TracedRun traced;
  traced.run = runLopline(directory, arguments, options);
  ::close(ends[0]);
  // The program's standard error shares the pipe with strace: its lines are its own.
  std::istringstream split(lines);
  for (std::string line; std::getline(split, line);) {
    if (line.starts_with("lopline: ")) {
      traced.run.errors += line + "\n";
    } else {
      traced.calls.push_back(line);
    }
  }
  return traced;
}

// The directory must exist, as canonical throws otherwise, but the file need not.
std::vector<std::string> callsOn(const Path& directory, const std::string& name) {
  return {"-P", (std::filesystem::canonical(directory) / name).string(), "-P", name};
}

// runTraced recognizes this order by the last element, so the injection has to stay last.
std::vector<std::string> renamedOrder() { return {"-e", "inject=linkat:error=EPERM:when=1"}; }

TracedRun runHeld(const Path& directory, const std::vector<std::string>& arguments,
                  const Hold& hold, const std::function<bool()>& deed, bool& done,
                  const std::function<void()>& limits,
                  const std::vector<std::string>& straceOptions) {
  int deeds = 0;
  TracedRun traced = runHeldAt(directory, arguments, {{hold, [&deed](pid_t) { return deed(); }}},
                               deeds, std::chrono::seconds(1), limits, straceOptions);
  // With a single point the count is 0 or 1.
  done = deeds == 1;
  return traced;
}

TracedRun runHeldAt(const Path& directory, const std::vector<std::string>& arguments,
                    const std::vector<HeldDeed>& points, int& done,
                    std::chrono::microseconds holdFor, const std::function<void()>& limits,
                    const std::vector<std::string>& straceOptions) {
  TraceOptions trace{.straceOptions = straceOptions, .limits = limits};
  // strace's -P filter holds for the whole trace, not for one call, so only the first point's name
  // is used.
  if (!points.empty() && !points.front().hold.onName.empty()) {
    std::vector<std::string> onName = callsOn(directory, points.front().hold.onName);
    trace.straceOptions.insert(trace.straceOptions.end(), onName.begin(), onName.end());
  }
  std::string calls;
  for (const HeldDeed& point : points) {
    calls += (calls.empty() ? "" : ",") + point.hold.call;
    // A hold of 500 ms at the first openat gives "openat:delay_enter=500000:when=1".
    std::string injection = point.hold.call + ":delay_enter=" + std::to_string(holdFor.count()) +
                            ":when=" + std::to_string(point.hold.nth);
    if (!point.hold.thenFails.empty()) injection += ":error=" + point.hold.thenFails;
    trace.straceOptions.insert(trace.straceOptions.end(), {"-e", "inject=" + injection});
  }
  done = 0;
  trace.whileRunning = [&](pid_t program) {
    for (const HeldDeed& point : points) {
      // A call that strace is to fail it first turns into none, which the kernel shows as -1.
      long heldIn = point.hold.thenFails.empty() ? point.hold.number : -1;
      // Stopping here leaves the later holds to pass without their deeds, and `done` at the number
      // finished so far.
      if (!waitUntilHeldIn(program, heldIn) || !point.deed(program)) return;
      ++done;
    }
  };
  return runTraced(directory, arguments, calls, trace);
}

// A `from` of calls.size(), the result of an earlier miss, finds nothing either, so searches can
// be chained and checked at the end.
std::size_t findCall(const std::vector<std::string>& calls,
                     std::initializer_list<std::string> parts, std::size_t from) {
  for (std::size_t at = from; at < calls.size(); ++at) {
    bool all = true;
    for (const std::string& part : parts) all = all && calls[at].find(part) != std::string::npos;
    if (all) return at;
  }
  return calls.size();
}

long resultOf(const std::string& call) {
  // The last " = " counts, as a string argument may hold one too. In "= -1 EPERM (...)" the number
  // ends at the space, which gives -1.
  std::size_t equals = call.rfind(" = ");
  return equals == std::string::npos ? -1 : std::stol(call.substr(equals + 3));
}

std::string lastArgumentOf(const std::string& call) {
  std::size_t equals = call.rfind(" = ");
  // Searching backwards from the equals sign skips parentheses in the error text after it. A
  // missing piece carries npos through to the end, and a call with one argument, having no comma,
  // gives an empty string too.
  std::size_t close = equals == std::string::npos ? equals : call.rfind(')', equals);
  std::size_t comma = close == std::string::npos ? close : call.rfind(", ", close);
  return comma == std::string::npos ? "" : call.substr(comma + 2, close - comma - 2);
}

std::pair<std::string, long> callAndFirstArgument(const std::string& line) {
  std::string call = line;
  // With -f strace may put "[pid 123] " before the call; the 2 skips the bracket and the space.
  if (call.rfind("[pid", 0) == 0) call = call.substr(call.find(']') + 2);
  std::size_t open = call.find('(');
  // A first argument that is not a number, such as AT_FDCWD, also counts as no call here.
  if (open == std::string::npos || open + 1 >= call.size() || !std::isdigit(call[open + 1])) {
    return {"", -1};
  }
  return {call.substr(0, open), std::stol(call.substr(open + 1))};
}

std::string listed(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += call + "\n";
  return text;
}

}  // namespace lopline::testing
