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

TEST(DirectoryLock, AHeldLockIsWaitedForTenMinutesInSteps) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.directoriesLocked = true;
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
  expectNothingMoved(system);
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
