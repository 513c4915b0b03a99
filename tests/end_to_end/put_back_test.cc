// The former file goes back under its name, and the run's new file is erased only when nobody
// else has touched it. A writer that opens the file between the move aside and the moment the
// new file has its owner breaks the run's lease: the run puts the file back and refuses. A run
// with nothing to cut swaps the names and erases the new file only when nobody holds it and it is
// as the run left it; otherwise the new file is kept beside the former one, under the name with
// ".lopline-kept". A failed step after the copy gives the new file the same care.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/kernel_wait.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

const std::string loggerLine = "logged while the run was held\r\n";

// Appends `line` as a logger that opens the file by name for each line does.
bool appendLine(const Path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  bool written =
      fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// A writer that opens the file while the run holds its lease.
struct WindowCase {
  const char* title;
  std::vector<std::string> arguments;  // after the file name
  Hold hold;
  std::string opened;  // the name the writer opens: the file's, or the temporary one
  // Without O_NONBLOCK, from a thread: the open waits for the lease and writes a line once in.
  bool waits;
};

void PrintTo(const WindowCase& row, std::ostream* out) { *out << row.title; }

class LeaseWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LeaseWindowTest, AWriterThatOpensTheFileMakesTheRunPutItBackAndRefuse) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const WindowCase& row = GetParam();
  ScratchDirectory directory;
  const std::string original = numberedLines(1, 20);
  writeFile(directory / "app.log", original);
  std::vector<std::string> arguments{"app.log"};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  const Path opened = directory / row.opened;

  int openError = 0;
  bool writerWaited = false;
  std::atomic<pid_t> writerThread = 0;
  std::thread writer;
  auto deed = [&] {
    if (!row.waits) {
      int fd = ::open(opened.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
      openError = fd < 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      return true;
    }
    writer = std::thread([&] {
      writerThread = static_cast<pid_t>(::syscall(SYS_gettid));
      int fd = ::open(opened.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) return;
      EXPECT_EQ(::write(fd, loggerLine.data(), loggerLine.size()),
                static_cast<ssize_t>(loggerLine.size()));
      ::close(fd);
    });
    while (writerThread == 0) std::this_thread::yield();
    writerWaited = waitUntilBlockedIn(writerThread, SYS_openat);
    return true;
  };
  bool done = false;
  // Where the file keeps its name, a writer is let in instead: the window is the renamed order's.
  TracedRun traced =
      runHeld(directory.path(), arguments, row.hold, deed, done, {}, renamedOrder());
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(done) << listed(traced.calls);

  // The open found the lease still held: it was refused, or waited until the run let go.
  if (row.waits) {
    EXPECT_TRUE(writerWaited);
  } else {
    EXPECT_EQ(openError, EWOULDBLOCK);
  }
  EXPECT_EQ(traced.run.output, banner + failureLine);
  EXPECT_EQ(traced.run.errors, writtenElsewhereLine("app.log"));
  EXPECT_EQ(traced.run.status, 1);
  expectSameDisk(snapshot(directory.path()),
                 {{"app.log", row.waits ? original + loggerLine : original}});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, LeaseWindowTest,
    ::testing::Values(
        // Held as it moves the file aside: the writer opens the file under its own name.
        WindowCase{.title = "openedByNameBeforeTheMove",
                   .arguments = {"5"},
                   .hold = {"renameat2", SYS_renameat2, 1, "app.log"},
                   .opened = "app.log",
                   .waits = false},
        WindowCase{.title = "openedByNameBeforeTheMoveAndWaitedFor",
                   .arguments = {"5", "1"},
                   .hold = {"renameat2", SYS_renameat2, 1, "app.log"},
                   .opened = "app.log",
                   .waits = true},
        // Held as it gives the new file its owner: the former file lies under the temporary
        // name, the new one under the file's name.
        WindowCase{.title = "openedMovedAsideBeforeTheNewFileHasItsOwner",
                   .arguments = {"5", "1"},
                   .hold = {"fchown", SYS_fchown, 1, "app.log"},
                   .opened = temporaryName,
                   .waits = false},
        WindowCase{.title = "openedMovedAsideBeforeTheNewFileHasItsOwnerAndWaitedFor",
                   .arguments = {"5"},
                   .hold = {"fchown", SYS_fchown, 1, "app.log"},
                   .opened = temporaryName,
                   .waits = true}),
    [](const auto& info) { return std::string(info.param.title); });

// Done to the new file while the run that found nothing to cut is held at the exchange of the
// names; `held` is a descriptor the deed keeps open, for a line written after the run.
using PutBackDeed = std::function<bool(const Path& newFile, int& held)>;

struct PutBackCase {
  const char* title;
  std::string name = "app.log";
  DiskSnapshot beside = {};        // files already in the directory
  std::string exchangeFails = "";  // the exchange of the names refused with this errno
  PutBackDeed deed;
  int status;
  // What lies in the directory afterwards, besides `beside`.
  std::function<DiskSnapshot(const std::string& name, const std::string& original)> disk;
  // The name under which the new file is kept, which standard error tells; empty: none.
  std::string kept = "";
};

std::string keptLine(const std::string& name, const std::string& kept) {
  return "lopline: " + name + ": the new file that the run made is kept aside as " + kept +
         ", not erased: another program opened or wrote to it, or the run could not tell that "
         "none did; keep what such a program wrote there, then remove it\n";
}

void PrintTo(const PutBackCase& row, std::ostream* out) { *out << row.title; }

class PutBackTest : public ::testing::TestWithParam<PutBackCase> {};

const std::string lateLine = "written after the run\r\n";

TEST_P(PutBackTest, TheNewFileIsErasedOnlyAsTheRunLeftIt) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const PutBackCase& row = GetParam();
  ScratchDirectory directory;
  const std::string original = numberedLines(1, 5);
  writeFile(directory / row.name, original);
  for (const auto& [name, bytes] : row.beside) writeFile(directory / name, bytes);
  int held = -1;
  bool done = false;
  // The second rename of the name is the exchange that puts the former file back.
  Hold hold{"renameat2", SYS_renameat2, 2, row.name, row.exchangeFails};
  // The new file is under the name only where the run renames the former file aside.
  TracedRun traced = runHeld(
      directory.path(), {row.name, "10"}, hold,
      [&] { return row.deed(directory / row.name, held); }, done, {}, renamedOrder());
  ASSERT_TRUE(done) << listed(traced.calls);
  if (held >= 0) {
    EXPECT_EQ(::write(held, lateLine.data(), lateLine.size()),
              static_cast<ssize_t>(lateLine.size()));
    ::close(held);
  }
  EXPECT_EQ(traced.run.output, notNecessaryOutput(row.name) + (row.status == 0 ? "" : failureLine));
  EXPECT_EQ(traced.run.errors, row.kept.empty() ? "" : keptLine(row.name, row.kept));
  EXPECT_EQ(traced.run.status, row.status);
  DiskSnapshot expected = row.disk(row.name, original);
  expected.insert(row.beside.begin(), row.beside.end());
  expectSameDisk(snapshot(directory.path()), expected);
}

bool appendsALine(const Path& newFile, int&) { return appendLine(newFile, loggerLine); }

// The former file back under its name, the new one kept beside it under `kept`.
std::function<DiskSnapshot(const std::string&, const std::string&)> keptAs(std::string suffix,
                                                                           std::string bytes) {
  return [suffix, bytes](const std::string& name, const std::string& original) {
    return DiskSnapshot{{name, original}, {name + suffix, bytes}};
  };
}

// A 255-byte name: with ".lopline-kept" it would pass what a name may hold, so the kept file's
// name is cut short to fit, by as much as the suffix needs.
const std::string longestName = std::string(251, 'n') + ".log";

std::string keptName(const std::string& suffix) {
  return longestName.substr(0, 255 - suffix.size()) + suffix;
}

INSTANTIATE_TEST_SUITE_P(
    NotNecessary, PutBackTest,
    ::testing::Values(
        // A logger that opens the name for each line writes into the new, empty file.
        PutBackCase{.title = "loggerLineInTheNewFile",
                    .deed = appendsALine,
                    .status = 1,
                    .disk = keptAs(".lopline-kept", loggerLine),
                    .kept = "app.log.lopline-kept"},
        // A logger that keeps its descriptor: its later lines land in the kept file.
        PutBackCase{.title = "newFileHeldOpenByAWriter",
                    .deed =
                        [](const Path& newFile, int& held) {
                          held = ::open(newFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                                        0644);
                          return held >= 0;
                        },
                    .status = 1,
                    .disk = keptAs(".lopline-kept", lateLine),
                    .kept = "app.log.lopline-kept"},
        // Written and emptied again: the size is the run's, the time of the last write is not.
        PutBackCase{.title = "newFileWrittenAndEmptiedAgain",
                    .deed =
                        [](const Path& newFile, int&) {
                          return appendLine(newFile, loggerLine) &&
                                 ::truncate(newFile.c_str(), 0) == 0;
                        },
                    .status = 1,
                    .disk = keptAs(".lopline-kept", ""),
                    .kept = "app.log.lopline-kept"},
        // A kept file of an earlier run stays as it is; this one takes the next name.
        PutBackCase{.title = "secondKeptFile",
                    .beside = {{"app.log.lopline-kept", "kept by an earlier run\r\n"}},
                    .deed = appendsALine,
                    .status = 1,
                    .disk = keptAs(".lopline-kept.2", loggerLine),
                    .kept = "app.log.lopline-kept.2"},
        PutBackCase{
            .title = "longestName",
            .name = longestName,
            .deed = appendsALine,
            .status = 1,
            .disk =
                [](const std::string& name, const std::string& original) {
                  return DiskSnapshot{{name, original}, {keptName(".lopline-kept"), loggerLine}};
                },
                    .kept = keptName(".lopline-kept")},
        PutBackCase{
            .title = "longestNameSecondKeptFile",
            .name = longestName,
            .beside = {{keptName(".lopline-kept"), "kept by an earlier run\r\n"}},
            .deed = appendsALine,
            .status = 1,
            .disk =
                [](const std::string& name, const std::string& original) {
                  return DiskSnapshot{{name, original}, {keptName(".lopline-kept.2"), loggerLine}};
                },
                    .kept = keptName(".lopline-kept.2")},
        // Where names cannot be exchanged (some network file systems), the new file goes aside
        // first and the former file back, neither replacing anything; the same care follows.
        PutBackCase{.title = "exchangeRefusedWithALoggerLineInTheNewFile",
                    .exchangeFails = "EINVAL",
                    .deed = appendsALine,
                    .status = 1,
                    .disk = keptAs(".lopline-kept", loggerLine),
                    .kept = "app.log.lopline-kept"},
        PutBackCase{.title = "exchangeRefusedAndNothingWritten",
                    .exchangeFails = "EINVAL",
                    .deed = [](const Path&, int&) { return true; },
                    .status = 0,
                    .disk =
                        [](const std::string& name, const std::string& original) {
                          return DiskSnapshot{{name, original}};
                        }}),
    [](const auto& info) { return std::string(info.param.title); });

// A step that fails after the new file exists, while a logger that opens the name for each line
// has written into it: the new file is erased only through the care above, never with a line of
// the logger's in it.
struct FailedStepCase {
  const char* title;
  mode_t mode;
  bool attribute;    // the former file carries a user attribute, copied to the new one
  std::string call;  // the call that fails: the last of its kind on the new file
  long number;
  std::vector<std::string> arguments;  // after the file name
};

void PrintTo(const FailedStepCase& row, std::ostream* out) { *out << row.title; }

class FailedStepTest : public ::testing::TestWithParam<FailedStepCase> {
 protected:
  // Lays out app.log as the row has it; false where this file system takes no user attribute.
  bool layOut(const Path& directory, const std::string& original) {
    const Path log = directory / "app.log";
    writeFile(log, original);
    if (::chmod(log.c_str(), GetParam().mode) != 0) return false;
    return !GetParam().attribute || ::setxattr(log.c_str(), "user.origin", "server 7", 8, 0) == 0;
  }

  // How many times a run that nothing disturbs makes the row's call on the new file.
  int callsOfAFinishedRun(const std::vector<std::string>& arguments, const std::string& original) {
    ScratchDirectory directory;
    if (!layOut(directory.path(), original)) return -1;
    TraceOptions trace{.straceOptions = callsOn(directory.path(), "app.log")};
    for (const std::string& option : renamedOrder()) trace.straceOptions.push_back(option);
    TracedRun traced = runTraced(directory.path(), arguments, GetParam().call, trace);
    EXPECT_EQ(traced.run.status, 0) << listed(traced.calls);
    int count = 0;
    for (const std::string& line : traced.calls) {
      if (callAndFirstArgument(line).first == GetParam().call) ++count;
    }
    return count;
  }
};

TEST_P(FailedStepTest, NeverErasesALineOfALogger) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const FailedStepCase& row = GetParam();
  const std::string original = numberedLines(1, 20);
  std::vector<std::string> arguments{"app.log"};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  int calls = callsOfAFinishedRun(arguments, original);
  if (calls < 0) GTEST_SKIP() << "no user attributes here";
  ASSERT_GT(calls, 0) << "a finished run makes no " << row.call << " on the new file";

  ScratchDirectory directory;
  ASSERT_TRUE(layOut(directory.path(), original));
  bool done = false;
  // A logger meets the new file under the name only where the run renames the former aside.
  TracedRun traced = runHeld(
      directory.path(), arguments, {row.call, row.number, calls, "app.log", "EIO"},
      [&] { return appendLine(directory / "app.log", loggerLine); }, done, {}, renamedOrder());
  ASSERT_TRUE(done) << listed(traced.calls);
  EXPECT_TRUE(traced.run.output.ends_with(failureLine)) << traced.run.output;
  // The cause, and where the new file with the logger's line went.
  EXPECT_EQ(traced.run.errors,
            "lopline: app.log: Input/output error; the file is back as it was, and the new file "
            "that the run made is kept aside as app.log.lopline-kept\n");
  EXPECT_EQ(traced.run.status, 1);

  // The former file whole under one of the names, the logger's line in another file, and the
  // temporary name holding nothing but the former file.
  DiskSnapshot disk = snapshot(directory.path());
  bool formerWhole = false, lineKept = false;
  for (const auto& [name, bytes] : disk) {
    formerWhole = formerWhole || bytes == original;
    lineKept = lineKept || (bytes != original && bytes.find(loggerLine) != std::string::npos);
  }
  EXPECT_TRUE(formerWhole) << listed(traced.calls);
  EXPECT_TRUE(lineKept) << "the logger's line was erased";
  if (disk.count(temporaryName)) EXPECT_EQ(disk[temporaryName], original);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepTest,
    ::testing::Values(FailedStepCase{.title = "permissionBits",
                                     .mode = 0640,
                                     .attribute = false,
                                     .call = "fchmod",
                                     .number = SYS_fchmod,
                                     .arguments = {"5"}},
                      // The set-group-ID bit comes after the last write, the copy done.
                      FailedStepCase{.title = "setGroupIdBitAfterTheCopy",
                                     .mode = 02640,
                                     .attribute = false,
                                     .call = "fchmod",
                                     .number = SYS_fchmod,
                                     .arguments = {"5", "1"}},
                      FailedStepCase{.title = "userAttribute",
                                     .mode = 0644,
                                     .attribute = true,
                                     .call = "fsetxattr",
                                     .number = SYS_fsetxattr,
                                     .arguments = {"5"}}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
