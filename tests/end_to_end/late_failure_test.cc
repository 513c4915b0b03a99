// Failures at the very end of a run, after "not necessary" or the result line has been written:
// the message follows that line on a line of its own. A named pipe given as the file holds the
// program while it opens the pipe for its second pass; meanwhile the test takes away a name that
// the last steps need.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdio>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/kernel_wait.h"
#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

const std::string pipeName = "pipe.log";

enum class Interference {
  eraseNewFile,       // the empty new file is gone before the run erases it
  moveTemporaryFile,  // the temporary file is gone before the run renames or erases it
};

struct LateCase {
  const char* title;
  std::vector<std::string> arguments;  // after the pipe's name
  Interference interference;
  std::function<std::string()> output;
  std::function<DiskSnapshot()> disk;
};

void PrintTo(const LateCase& row, std::ostream* out) { *out << row.title; }

// Feeds the counting pass, waits until the program opens the pipe again (by then it has found
// the pipe by its name), takes a name away and feeds the second pass.
bool interfere(Interference interference, const Path& directory, pid_t child) {
  const Path aside = directory / temporaryName;
  // After one line any mode is still counting; the rest comes while the program stands still.
  FifoWriter counted(aside);
  if (!counted.isOpen() || !counted.write(numberedLines(1, 1)) ||
      !waitUntilDrained(child, counted, temporaryName) ||
      !writeLastAndClose(child, counted, numberedLines(2, 5))) {
    return false;
  }
  if (!waitUntilBlockedIn(child, SYS_openat)) return false;
  Path fed = aside;
  if (interference == Interference::eraseNewFile) {
    if (std::remove((directory / pipeName).c_str()) != 0) return false;
  } else {
    fed = directory / "moved.fifo";
    if (std::rename(aside.c_str(), fed.c_str()) != 0) return false;
  }
  // A run that finds nothing to cut never reads this pass and may close the pipe first.
  FifoWriter copied(fed);
  copied.write(numberedLines(1, 5));
  return copied.isOpen();
}

class LateFailureTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateFailureTest, FailureMessageFollowsTheLastLine) {
  const LateCase& late = GetParam();
  ScratchDirectory directory;
  ASSERT_EQ(::mkfifo((directory / pipeName).c_str(), 0644), 0);
  bool done = false;
  RunOptions options;
  options.whileRunning = [&](pid_t child) {
    done = interfere(late.interference, directory.path(), child);
    if (!done) ::kill(child, SIGKILL);
  };
  std::vector<std::string> arguments{pipeName};
  arguments.insert(arguments.end(), late.arguments.begin(), late.arguments.end());
  ProgramRun run = runLopline(directory.path(), arguments, options);
  ASSERT_TRUE(done) << "the program never opened the pipe a second time";
  EXPECT_EQ(run.output, late.output());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(snapshot(directory.path()), late.disk());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LateFailureTest,
    ::testing::Values(
        LateCase{.title = "erasingTheNewFileWhenNotNecessary",
                 .arguments = {"5"},
                 .interference = Interference::eraseNewFile,
                 .output = [] { return notNecessaryOutput(pipeName) + failureLine; },
                 .disk =
                     [] {
                       return DiskSnapshot{{temporaryName, "<fifo>"}};
                     }},
        LateCase{.title = "puttingTheFileBackWhenNotNecessary",
                 .arguments = {"5", "1"},
                 .interference = Interference::moveTemporaryFile,
                 .output = [] { return notNecessaryOutput(pipeName) + failureLine; },
                 .disk =
                     [] {
                       return DiskSnapshot{{"moved.fifo", "<fifo>"}};
                     }},
        // The kept lines are whole on disk: the failure comes after they were made durable.
        LateCase{
            .title = "erasingTheTemporaryFileInTailMode",
            .arguments = {"2"},
            .interference = Interference::moveTemporaryFile,
            .output =
                [] {
                  return tailOutput(pipeName, "2", 3, {40, 100}) + failureLine;
                },
            .disk =
                [] {
                  return DiskSnapshot{{pipeName, numberedLines(4, 5)}, {"moved.fifo", "<fifo>"}};
                }},
        LateCase{
            .title = "erasingTheTemporaryFileInHeadMode",
            .arguments = {"2", "1"},
            .interference = Interference::moveTemporaryFile,
            .output = [] { return headOutput(pipeName, "2") + failureLine; },
            .disk =
                [] {
                  return DiskSnapshot{{pipeName, numberedLines(1, 2)}, {"moved.fifo", "<fifo>"}};
                }}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
