// A run waits while another run may hold its directory, and gives up with nothing moved: after
// ten minutes, or at once on a break.
#include <gtest/gtest.h>

#include "app/program_run.h"
#include "tests/support/fake_system.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

const std::string lines = "one\r\ntwo\r\nthree\r\n";

// The run stops before it opens the file: nothing is read, moved or made.
void expectNothingMoved(const FakeSystem& system) {
  EXPECT_TRUE(system.output.ends_with(failureLine));
  EXPECT_EQ(system.contents("log.txt"), lines);
  EXPECT_EQ(system.callCount(Call::openForReading), 0);
  EXPECT_EQ(system.callCount(Call::rename), 0);
  EXPECT_EQ(system.callCount(Call::createExclusive), 0);
}

const std::string waiting =
    "lopline: log.txt: waiting for another run in its directory to end, for at most ten "
    "minutes; Ctrl-C stops the wait\n";
const std::string heldTooLong =
    "lopline: log.txt: another run held the lock of its directory for ten minutes; nothing was "
    "touched\n";

TEST(DirectoryLock, AHeldLockIsWaitedForTenMinutesInSteps) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.directoriesLocked = true;
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
  expectNothingMoved(system);
  EXPECT_EQ(system.errors, heldTooLong);
  // Every 50 ms for ten minutes, the holder looked for in /proc/locks each time.
  EXPECT_EQ(system.callCount(Call::pause), 10 * 60 * 20);
  EXPECT_EQ(system.callCount(Call::lockExclusive), 10 * 60 * 20 + 1);
  EXPECT_EQ(system.callCount(Call::openSystemFile), 10 * 60 * 20 + 1);
}

TEST(DirectoryLock, ABreakEndsTheWait) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.directoriesLocked = true;
  system.breakAtCall(Call::pause, 3);
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
  expectNothingMoved(system);
  EXPECT_EQ(system.callCount(Call::pause), 3);
}

TEST(DirectoryLock, ALockReleasedMeanwhileLetsTheRunGoOn) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.directoriesLocked = true;
  system.beforeCall(Call::lockExclusive, 4, [](FakeSystem& fake) { fake.directoriesLocked = false; });
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0);
  EXPECT_EQ(system.contents("log.txt"), "three\r\n");
  EXPECT_EQ(system.callCount(Call::pause), 3);
}

// Where in the log the nth call that `entry` tells of lies; the log's size if there is none.
std::size_t nthInLog(const FakeSystem& system, const std::string& entry, int nth) {
  for (std::size_t i = 0; i < system.log.size(); ++i) {
    if (system.log[i] == entry && --nth == 0) return i;
  }
  return system.log.size();
}

// On a terminal the wait is told once, as it starts, before the first status; anywhere else
// only the end of the run is.
TEST(DirectoryLock, AWaitIsToldOnceOnATerminalAsItStarts) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "no terminal");
    FakeSystem system;
    system.putFile("log.txt", lines);
    system.outputIsDevice = true;
    system.errorsOnTerminal = terminal;
    system.directoriesLocked = true;
    system.beforeCall(Call::lockExclusive, 4,
                      [](FakeSystem& fake) { fake.directoriesLocked = false; });
    EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0);
    EXPECT_EQ(system.contents("log.txt"), "three\r\n");
    EXPECT_EQ(system.errors, terminal ? waiting : "");
    if (!terminal) continue;
    std::size_t told = nthInLog(system, "write <errors>", 1);
    EXPECT_LT(told, nthInLog(system, "pause 50", 1));
    // The banner's three lines come first, the "Analyzing" status after.
    EXPECT_GT(told, nthInLog(system, "write <output>", 3));
    EXPECT_LT(told, nthInLog(system, "write <output>", 4));
  }
}

TEST(DirectoryLock, AWaitThatLastsTenMinutesIsToldAndSoIsItsEnd) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.errorsOnTerminal = true;
  system.directoriesLocked = true;
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
  expectNothingMoved(system);
  EXPECT_EQ(system.errors, waiting + heldTooLong);
}

// A file system that cannot lock, and a lock that fails for another reason.
TEST(DirectoryLock, NoLocksHereMeansNoWait) {
  for (int error : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    FakeSystem system;
    system.putFile("log.txt", lines);
    system.failCall(Call::lockExclusive, 1, error);
    EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0) << error;
    EXPECT_EQ(system.contents("log.txt"), "three\r\n");
  }
}

}  // namespace
}  // namespace lopline::testing
