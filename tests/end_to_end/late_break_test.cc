// Breaks that land at the very end of a run, once its end is decided: the run ends with its own
// status, never the signal's, and the disk holds what the run made. A break while the failure
// message goes out still ends the run at once with 255; one while a finished cut's last bytes
// wait for a full pipe ends that wait, and the cut stays done. Skipped where strace cannot run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/kernel_wait.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

const std::string name = "log.txt";
const std::string fiveLines = numberedLines(1, 5);

// The calls a run makes once its work is done: they hold its last one.
const std::string lastCalls = "write,close,rt_sigaction,rt_sigprocmask";
const std::map<std::string, long> numberOf = {{"write", SYS_write},
                                              {"close", SYS_close},
                                              {"rt_sigaction", SYS_rt_sigaction},
                                              {"rt_sigprocmask", SYS_rt_sigprocmask}};

// The call's name as strace writes it: "rt_sigaction(SIGINT, ..." gives "rt_sigaction".
std::string callName(const std::string& line) {
  std::string call = line.starts_with("[pid") ? line.substr(line.find(']') + 2) : line;
  std::size_t open = call.find('(');
  return open == std::string::npos ? "" : call.substr(0, open);
}

// The last of `calls` that starts with `starting` (any call when empty): its name and how
// many calls of that name came up to it, it included.
std::pair<std::string, int> lastCallStarting(const std::vector<std::string>& calls,
                                             const std::string& starting) {
  std::string found;
  std::size_t at = calls.size();
  for (std::size_t k = calls.size(); k-- > 0 && found.empty();) {
    std::string call = callName(calls[k]);
    if (numberOf.contains(call) && calls[k].find(starting) != std::string::npos) {
      found = call;
      at = k;
    }
  }
  int nth = 0;
  for (std::size_t k = 0; k <= at && k < calls.size(); ++k) nth += callName(calls[k]) == found;
  return {found, nth};
}

struct LateBreakCase {
  const char* title;
  std::vector<std::string> arguments;  // after the file name
  std::string heldCall;  // the last call that starts so is held; the very last when empty
  int signal;
  std::string output;
  int status;
  DiskSnapshot disk;
  std::string errors = "";
};

void PrintTo(const LateBreakCase& row, std::ostream* out) { *out << row.title; }

class LateBreakTest : public ::testing::TestWithParam<LateBreakCase> {};

// A first run shows which call is the last; a second, on the same file, is held there for a
// second while the signal is sent.
TEST_P(LateBreakTest, EndsAsTheRunDecided) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const LateBreakCase& row = GetParam();
  ScratchDirectory directory;
  std::vector<std::string> arguments{name};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  if (!row.disk.empty()) writeFile(directory / name, fiveLines);
  TracedRun seen = runTraced(directory.path(), arguments, lastCalls);
  auto [call, nth] = lastCallStarting(seen.calls, row.heldCall);
  ASSERT_FALSE(call.empty()) << listed(seen.calls);
  SCOPED_TRACE(call + " #" + std::to_string(nth));

  if (!row.disk.empty()) writeFile(directory / name, fiveLines);
  int done = 0;
  const int signal = row.signal;
  TracedRun held = runHeldAt(
      directory.path(), arguments,
      {{{call, numberOf.at(call), nth, ""}, [signal](pid_t pid) { return ::kill(pid, signal) == 0; }}},
      done);
  ASSERT_EQ(done, 1) << "never held there:\n" << listed(held.calls);
  EXPECT_EQ(held.run.status, row.status) << listed(held.calls);
  EXPECT_EQ(held.run.output, row.output);
  // A cause line written in the held call lands inside strace's own line of that call.
  if (row.errors.empty()) {
    EXPECT_EQ(held.run.errors, "");
  } else {
    EXPECT_NE((held.run.errors + listed(held.calls)).find(row.errors), std::string::npos);
  }
  expectSameDisk(snapshot(directory.path()), row.disk);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheEnd, LateBreakTest,
    ::testing::Values(
        LateBreakCase{.title = "terminatedAfterATailCut",
                      .arguments = {"2"},
                      .signal = SIGTERM,
                      .output = tailOutput(name, "2", 3, {40, 100}),
                      .status = 0,
                      .disk = {{name, numberedLines(4, 5)}}},
        LateBreakCase{.title = "interruptedAfterAHeadCut",
                      .arguments = {"2", "1"},
                      .signal = SIGINT,
                      .output = headOutput(name, "2"),
                      .status = 0,
                      .disk = {{name, numberedLines(1, 2)}}},
        LateBreakCase{.title = "hungUpAfterNotNecessary",
                      .arguments = {"5"},
                      .signal = SIGHUP,
                      .output = notNecessaryOutput(name),
                      .status = 0,
                      .disk = {{name, fiveLines}}},
        // The last call is the cause line's write to standard error (held.calls shows it).
        LateBreakCase{.title = "terminatedAfterAFailure",
                      .arguments = {"2"},
                      .signal = SIGTERM,
                      .output = banner + failureLine,
                      .status = 1,
                      .disk = {},
                      .errors = "lopline: " + name + ": No such file or directory\n"},
        // The failure message goes out as the standard output closes: a break there ends the
        // run at once, with no cause line.
        LateBreakCase{.title = "terminatedWhileTheFailureMessageGoesOut",
                      .arguments = {"2"},
                      .heldCall = "write(1, ",
                      .signal = SIGTERM,
                      .output = banner + failureLine,
                      .status = 255,
                      .disk = {}}),
    [](const auto& info) { return std::string(info.param.title); });

// Whether `pid` has ended (or stands as a zombie) within `time`.
bool endsWithin(pid_t pid, std::chrono::seconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    if (stat == "<none>" || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Standard output a pipe that nobody reads any more when the finished cut's last bytes go
// out: a request to stop ends the wait, the bytes are lost as a failed last write loses them,
// and the cut stays done with status 0. The pipe is filled while the run is held at that write.
TEST(LateBreak, EndsTheLastWriteIntoAFullPipe) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  ScratchDirectory directory;
  writeFile(directory / name, fiveLines);
  const std::vector<std::string> arguments{name, "2", "1"};
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  auto intoThePipe = [&ends] { ::dup2(ends[1], 1); };
  // The first run's few bytes wait in the pipe, which holds 64 KiB, and are read after it.
  TracedRun seen = runTraced(directory.path(), arguments, "write", {.limits = intoThePipe});
  auto [call, nth] = lastCallStarting(seen.calls, "write(1, ");
  ASSERT_EQ(call, "write") << listed(seen.calls);
  char chunk[65536];
  ASSERT_GT(::read(ends[0], chunk, sizeof chunk), 0);

  writeFile(directory / name, fiveLines);
  // Another way in to the same pipe, of its own, that does not wait: the program's does.
  int filler = ::open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(),
                      O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  bool endedByTheBreak = false;
  int done = 0;
  auto fillThenStop = [&](pid_t pid) {
    const char byte = 'f';
    while (::write(filler, &byte, 1) == 1) {
    }
    if (::kill(pid, SIGTERM) != 0) return false;
    endedByTheBreak = endsWithin(pid, patience);
    // Left waiting: the pipe is read, so that the run can end.
    while (!endedByTheBreak && !endsWithin(pid, std::chrono::seconds(1))) {
      if (::read(ends[0], chunk, sizeof chunk) <= 0) break;
    }
    return true;
  };
  TracedRun held = runHeldAt(directory.path(), arguments,
                             {{{"write", SYS_write, nth, ""}, fillThenStop}}, done,
                             std::chrono::seconds(1), intoThePipe);
  ::close(filler);
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_EQ(done, 1) << "never held there:\n" << listed(held.calls);
  EXPECT_TRUE(endedByTheBreak) << "the request to stop did not end the wait for the pipe";
  EXPECT_EQ(held.run.status, 0) << listed(held.calls);
  EXPECT_EQ(held.run.errors, "");
  expectSameDisk(snapshot(directory.path()), {{name, numberedLines(1, 2)}});
}

}  // namespace
}  // namespace lopline::testing
