// User breaks (SIGINT, SIGQUIT) that land while the program waits in the kernel, and two runs at
// once in one directory. A named pipe given as the file holds the program inside a read at a
// known step: it is moved aside like any file, counted in one pass and read again in a second.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/kernel_wait.h"
#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

const std::string pipeName = "pipe.log";

// 305 lines of 1000 bytes, of which 300 are kept: tail mode skips 5, then copies; the first
// percentages of the copy come after its 139th and 142nd lines (48 and 49).
constexpr int totalLines = 305;
constexpr int keptLines = 300;
constexpr std::size_t width = 1000;

std::string halfALine(int line) { return wideLines(line, line, width).substr(0, width / 2); }

// Waits until the program sleeps in a read of the pipe with everything written taken.
bool blockedReading(pid_t child, const FifoWriter& writer) {
  return waitUntilDrained(child, writer, temporaryName);
}

enum class Step { counting, reopening, skipping, copying, copyingInHeadMode };

struct BreakCase {
  const char* title;
  Step step;
  int signal;
};

void PrintTo(const BreakCase& row, std::ostream* out) { *out << row.title; }

// Feeds the pipe up to the step and delivers the break there; false if the program never got
// there.
bool breakAt(const BreakCase& at, const Path& aside, pid_t child) {
  FifoWriter counted(aside);
  if (!counted.isOpen()) return false;
  if (at.step == Step::counting) {
    counted.write(wideLines(1, 10, width));
    return blockedReading(child, counted) && ::kill(child, at.signal) == 0;
  }
  // Head mode stops counting at the line after the kept ones: more would find no reader.
  int countedLines = at.step == Step::copyingInHeadMode ? keptLines + 1 : totalLines;
  counted.write(wideLines(1, countedLines - 1, width));
  if (!blockedReading(child, counted)) return false;
  if (!writeLastAndClose(child, counted, wideLines(countedLines, countedLines, width))) {
    return false;
  }
  if (!waitUntilBlockedIn(child, SYS_openat)) return false;
  if (at.step == Step::reopening) return ::kill(child, at.signal) == 0;
  FifoWriter copied(aside);
  if (!copied.isOpen()) return false;
  int lines = at.step == Step::skipping ? 3 : 155;
  copied.write(wideLines(1, lines, width) + halfALine(lines + 1));
  return blockedReading(child, copied) && ::kill(child, at.signal) == 0;
}

std::string expectedOutput(Step step) {
  std::string name = pipeName;
  switch (step) {
    case Step::counting:
    case Step::reopening:
      return banner + analyzing(name) + failureLine;
    case Step::skipping:
      return banner + analyzed(name) + tailStatus(name) + failureLine;
    case Step::copying:
      return banner + analyzed(name) + tailStatus(name) + percentages({48, 49}) + failureLine;
    case Step::copyingInHeadMode:
      return banner + analyzed(name) + headStatus(name) + failureLine;
  }
  return "";
}

class UserBreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(UserBreakTest, EndsWithTheFailureMessageAndLeavesThePipeAside) {
  const BreakCase& at = GetParam();
  ScratchDirectory directory;
  ASSERT_EQ(::mkfifo((directory / pipeName).c_str(), 0644), 0);
  bool delivered = false;
  RunOptions options;
  options.whileRunning = [&](pid_t child) {
    delivered = breakAt(at, directory / temporaryName, child);
    if (!delivered) ::kill(child, SIGKILL);
  };
  std::vector<std::string> arguments{pipeName, std::to_string(keptLines)};
  if (at.step == Step::copyingInHeadMode) arguments.push_back("1");
  ProgramRun run = runLopline(directory.path(), arguments, options);
  ASSERT_TRUE(delivered) << "the program never waited at that step";
  EXPECT_EQ(run.output, expectedOutput(at.step));
  EXPECT_EQ(run.status, 1);

  DiskSnapshot found = snapshot(directory.path());
  EXPECT_EQ(found[temporaryName], "<fifo>");
  EXPECT_EQ(found.size(), 2u);
  const std::string& written = found[pipeName];
  if (at.step == Step::copying || at.step == Step::copyingInHeadMode) {
    // The kept lines as far as whole blocks of them went out; the rest waited in the buffer.
    std::string kept = at.step == Step::copying
                           ? wideLines(totalLines - keptLines + 1, totalLines, width)
                           : wideLines(1, keptLines, width);
    EXPECT_GT(written.size(), 0u);
    EXPECT_EQ(written.size() % 128, 0u) << written.size();
    EXPECT_LE(written.size(), 150 * width + width / 2);
    EXPECT_TRUE(kept.compare(0, written.size(), written) == 0) << "not the first kept lines";
  } else {
    EXPECT_EQ(written, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UserBreakTest,
    ::testing::Values(BreakCase{"interruptWhileCounting", Step::counting, SIGINT},
                      BreakCase{"quitWhileCounting", Step::counting, SIGQUIT},
                      BreakCase{"interruptWhileOpeningAgain", Step::reopening, SIGINT},
                      BreakCase{"quitWhileOpeningAgain", Step::reopening, SIGQUIT},
                      BreakCase{"interruptWhileSkipping", Step::skipping, SIGINT},
                      BreakCase{"quitWhileSkipping", Step::skipping, SIGQUIT},
                      BreakCase{"interruptWhileCopying", Step::copying, SIGINT},
                      BreakCase{"quitWhileCopying", Step::copying, SIGQUIT},
                      BreakCase{"interruptWhileCopyingInHeadMode", Step::copyingInHeadMode, SIGINT},
                      BreakCase{"quitWhileCopyingInHeadMode", Step::copyingInHeadMode, SIGQUIT}),
    [](const auto& info) { return std::string(info.param.title); });

// While one run holds the temporary name, a second one in the same directory cannot move its
// file aside: it fails at once and touches nothing, and the first finishes unharmed.
// Holds the first run inside its counting pass, runs the second meanwhile, then lets the first
// finish; false if the first never got where it should.
bool runSecondWhileFirstCounts(pid_t first, const Path& directory, ProgramRun& second,
                               DiskSnapshot& duringFirst) {
  const Path aside = directory / temporaryName;
  {
    FifoWriter counted(aside);
    if (!counted.isOpen() || !counted.write(numberedLines(1, 5)) ||
        !blockedReading(first, counted)) {
      return false;
    }
    second = runLopline(directory, {"b.log", "1"});
    duringFirst = snapshot(directory);
  }
  if (!waitUntilBlockedIn(first, SYS_openat)) return false;
  FifoWriter copied(aside);
  return copied.write(numberedLines(1, 5));
}

// While one run holds the temporary name, a second one in the same directory cannot move its
// file aside: it fails at once and touches nothing, and the first finishes unharmed.
TEST(ConcurrentRuns, SecondRunFailsAndTouchesNothing) {
  ScratchDirectory directory;
  ASSERT_EQ(::mkfifo((directory / "a.log").c_str(), 0644), 0);
  const std::string other = numberedLines(1, 5);
  writeFile(directory / "b.log", other);
  ProgramRun second;
  DiskSnapshot duringFirst;
  bool completed = false;
  RunOptions options;
  options.whileRunning = [&](pid_t first) {
    completed = runSecondWhileFirstCounts(first, directory.path(), second, duringFirst);
    if (!completed) ::kill(first, SIGKILL);
  };
  ProgramRun first = runLopline(directory.path(), {"a.log", "2"}, options);
  ASSERT_TRUE(completed) << "the first run never waited where it should";

  EXPECT_EQ(second.output, banner + failureLine);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(duringFirst,
            (DiskSnapshot{{"a.log", ""}, {temporaryName, "<fifo>"}, {"b.log", other}}));

  EXPECT_EQ(first.output, tailOutput("a.log", "2", 3, {40, 100}));
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(snapshot(directory.path()),
            (DiskSnapshot{{"a.log", numberedLines(4, 5)}, {"b.log", other}}));
}

}  // namespace
}  // namespace lopline::testing
