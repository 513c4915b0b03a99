// How a run that has moved the file aside ends when it fails, is broken or is killed: a failure
// or a break that the process survives puts the file back as it was, with nothing left beside
// it; a kill leaves the former file whole under one of the two names; and the order of the
// syncs and renames keeps a whole copy through a power loss.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

const std::string name = "log.txt";

// 305 lines of 1000 bytes, of which the run keeps 300: the new file takes several blocks.
const std::string wide = wideLines(1, 305, 1000);

// A disk that fills up while the new file is written: the former file takes 305 KB of 512 KiB,
// the new one cannot take its 300 KB. The run fails with the failure message, puts the file
// back and leaves nothing else, so that a later run, once there is room, finds it as it was.
TEST(FullDisk, TheFileIsPutBackAndNothingIsLeft) {
  ScratchDirectory scratch;
  Path disk = scratch / "disk";
  ScratchMount small(disk, "tmpfs", "size=512k");
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
  writeFile(disk / name, wide);
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{name, "300"}, {name, "300", "1"}}) {
    SCOPED_TRACE(arguments.size() == 3 ? "head" : "tail");
    ProgramRun run = runLopline(disk, arguments);
    EXPECT_TRUE(run.output.ends_with(failureLine)) << run.output;
    EXPECT_EQ(run.status, 1);
    expectSameDisk(snapshot(disk), {{name, wide}});
  }
}

// SIGKILL, which no program survives, at each step of a cut. Renamed aside: the former file
// lies whole under one of the two names, and the temporary name holds nothing else. Keeping its
// name: the name always holds a whole file, the former one or, once the names were exchanged,
// the cut; the temporary name holds the former file or nothing; the exchange name holds
// nothing, or something that may go (the new file, or the former file once more).
TEST(Killed, AtEachStepTheFormerFileLiesWholeUnderOneOfTheNames) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const std::string cut = wideLines(6, 305, 1000);
  const Hold renamedSteps[] = {
      {"renameat2", SYS_renameat2, 1, ""},  // the move aside
      {"read", SYS_read, 1, temporaryName},  // the count
      {"lseek", SYS_lseek, 1, temporaryName},
      {"write", SYS_write, 1, name},  // the copy
      {"fsync", SYS_fsync, 1, ""},  // the commit
      {"unlinkat", SYS_unlinkat, 1, temporaryName},
  };
  const Hold linkedSteps[] = {
      {"linkat", SYS_linkat, 1, ""},  // the link aside
      {"read", SYS_read, 1, name},  // the count
      {"lseek", SYS_lseek, 1, name},
      {"fsync", SYS_fsync, 1, ""},  // the new file on disk
      {"linkat", SYS_linkat, 2, ""},  // the new file named
      {"renameat2", SYS_renameat2, 1, ""},  // the exchange
      {"unlinkat", SYS_unlinkat, 1, exchangeName},
      {"fsync", SYS_fsync, 3, ""},  // the directory, before the erase
      {"unlinkat", SYS_unlinkat, 1, temporaryName},
  };
  auto contents = [](const DiskSnapshot& found, const std::string& of) {
    return found.count(of) != 0 ? found.at(of) : "<none>";
  };
  for (bool keepsName : {false, true}) {
    for (const Hold& step : keepsName ? std::vector<Hold>(std::begin(linkedSteps), std::end(linkedSteps))
                                      : std::vector<Hold>(std::begin(renamedSteps), std::end(renamedSteps))) {
      SCOPED_TRACE(step.call + " #" + std::to_string(step.nth) +
                   (keepsName ? ", keeping its name" : ", renamed aside"));
      ScratchDirectory directory;
      writeFile(directory / name, wide);
      int done = 0;
      runHeldAt(directory.path(), {name, "300"},
                {{step, [](pid_t pid) { return ::kill(pid, SIGKILL) == 0; }}}, done,
                std::chrono::seconds(1), {},
                keepsName ? std::vector<std::string>{} : renamedOrder());
      EXPECT_EQ(done, 1);
      DiskSnapshot found = snapshot(directory.path());
      std::string under = contents(found, name);
      std::string aside = contents(found, temporaryName);
      EXPECT_TRUE(under == wide || aside == wide) << "neither name holds the former file";
      EXPECT_TRUE(aside == "<none>" || aside == wide) << "something else under the temporary name";
      if (keepsName) {
        EXPECT_TRUE(under == wide || under == cut) << "the name holds no whole file";
        std::string third = contents(found, exchangeName);
        EXPECT_TRUE(third == "<none>" || third == wide || third == cut) << third.size();
        EXPECT_LE(found.size(), 3u);
      } else {
        EXPECT_LE(found.size(), 2u);
      }
    }
  }
}

// The order that makes a power loss harmless. A cut: the new file and its name reach stable
// storage before the former file is erased. An undone run: the names are exchanged, the new file
// erased and the directory synced, so that the put-back itself is durable.
TEST(PowerLoss, TheSyncsComeBeforeTheEraseAndAfterThePutBack) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const char* traced = "fsync,renameat2,unlinkat,linkat";
  {
    // Renamed aside: the new file, made under the name, is synced with its directory.
    ScratchDirectory directory;
    writeFile(directory / name, wide);
    TracedRun cut = runTraced(directory.path(), {name, "300"}, traced,
                              {.straceOptions = renamedOrder()});
    ASSERT_EQ(cut.run.status, 0);
    std::size_t moved = findCall(cut.calls, {"renameat2(", temporaryName});
    std::size_t fileSynced = findCall(cut.calls, {"fsync("}, moved);
    std::size_t directorySynced = findCall(cut.calls, {"fsync("}, fileSynced + 1);
    std::size_t erased = findCall(cut.calls, {"unlinkat(", temporaryName});
    EXPECT_LT(moved, fileSynced) << listed(cut.calls);
    EXPECT_LT(directorySynced, erased) << listed(cut.calls);
    EXPECT_LT(erased, cut.calls.size()) << listed(cut.calls);
  }
  {
    // Keeping its name: the new file is synced before it gets a name, and the directory after
    // the exchange, before the former file goes.
    ScratchDirectory directory;
    writeFile(directory / name, wide);
    TracedRun cut = runTraced(directory.path(), {name, "300"}, traced);
    ASSERT_EQ(cut.run.status, 0);
    std::size_t fileSynced = findCall(cut.calls, {"fsync("});
    std::size_t named = findCall(cut.calls, {"linkat(", exchangeName});
    std::size_t exchanged = findCall(cut.calls, {"renameat2(", "RENAME_EXCHANGE"});
    long directoryHandle = callAndFirstArgument(cut.calls[exchanged]).second;
    std::size_t directorySynced =
        findCall(cut.calls, {"fsync(" + std::to_string(directoryHandle) + ")"}, exchanged);
    std::size_t erased = findCall(cut.calls, {"unlinkat(", temporaryName});
    EXPECT_LT(fileSynced, named) << listed(cut.calls);
    EXPECT_LT(named, exchanged) << listed(cut.calls);
    EXPECT_LT(directorySynced, erased) << listed(cut.calls);
    EXPECT_LT(erased, cut.calls.size()) << listed(cut.calls);
  }
  {
    ScratchDirectory directory;
    writeFile(directory / name, wide);
    // The calls on the two names and on the directory; the first write of the new file fails.
    TraceOptions trace{.straceOptions = callsOn(directory.path(), name)};
    for (const std::string& option : callsOn(directory.path(), temporaryName)) {
      trace.straceOptions.push_back(option);
    }
    trace.straceOptions.insert(trace.straceOptions.end(),
                               {"-P", directory.path().string(), "-e",
                                "inject=write:error=EIO:when=1"});
    for (const std::string& option : renamedOrder()) trace.straceOptions.push_back(option);
    TracedRun undone = runTraced(directory.path(), {name, "300"}, std::string(traced) + ",write",
                                 trace);
    EXPECT_EQ(undone.run.status, 1);
    std::size_t exchanged = findCall(undone.calls, {"renameat2(", "RENAME_EXCHANGE"});
    ASSERT_LT(exchanged, undone.calls.size()) << listed(undone.calls);
    std::size_t erased = findCall(undone.calls, {"unlinkat(", temporaryName}, exchanged);
    long directoryHandle = callAndFirstArgument(undone.calls[exchanged]).second;
    std::size_t synced =
        findCall(undone.calls, {"fsync(" + std::to_string(directoryHandle) + ")"}, erased);
    EXPECT_LT(erased, undone.calls.size()) << listed(undone.calls);
    EXPECT_LT(synced, undone.calls.size()) << listed(undone.calls);
    expectSameDisk(snapshot(directory.path()), {{name, wide}});
  }
}

// A break that comes while the run undoes its work is dropped: the run ends as its first
// failure made it end (status 1, not a break's 255), with the file put back. The first read of
// the count fails; the undo's step on the temporary name, held while the signal comes, is the
// exchange that puts the file back (renamed aside) or the erase of the temporary name (keeping
// its name).
TEST(BreakDuringTheUndo, IsDroppedAndTheRunEndsAsItsFailure) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  for (bool keepsName : {false, true}) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                   (keepsName ? ", keeping its name" : ", renamed aside"));
      ScratchDirectory directory;
      writeFile(directory / name, wide);
      int done = 0;
      const Hold failedRead{"read", SYS_read, 1, keepsName ? name : temporaryName, "EIO"};
      const Hold undoStep = keepsName ? Hold{"unlinkat", SYS_unlinkat, 1, temporaryName}
                                      : Hold{"renameat2", SYS_renameat2, 2, temporaryName};
      TracedRun traced = runHeldAt(
          directory.path(), {name, "300"},
          {{failedRead, [](pid_t) { return true; }},
           {undoStep, [signal](pid_t pid) { return ::kill(pid, signal) == 0; }}},
          done, std::chrono::milliseconds(200), {},
          keepsName ? callsOn(directory.path(), temporaryName) : renamedOrder());
      EXPECT_EQ(done, 2) << listed(traced.calls);
      EXPECT_EQ(traced.run.output, banner + analyzing(name) + failureLine) << listed(traced.calls);
      EXPECT_EQ(traced.run.status, 1) << listed(traced.calls);
      expectSameDisk(snapshot(directory.path()), {{name, wide}});
    }
  }
}

}  // namespace
}  // namespace lopline::testing
