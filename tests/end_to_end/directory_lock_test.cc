// One run at a time in a directory: a run locks the directory of its file (flock) before it opens
// the file and keeps the lock to its end. While another process holds that lock and could be a
// run there (its user is root, the directory's owner or the run's own), the run waits; a user
// break ends the wait with nothing moved. A lock of anyone else's is no reason to wait: nobody
// holds up root's runs in root's directories. So two runs in one directory both finish, one after
// the other, whether they cut one file or two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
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
using Clock = std::chrono::steady_clock;

// What the descriptors of `pid` lead to.
std::vector<Path> openedBy(pid_t pid) {
  std::vector<Path> opened;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    Path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error) opened.push_back(target);
  }
  return opened;
}

// Whether the child `pid` has ended; it is left to be waited for.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

// Whether the run `pid` stands waiting for the lock of `directory`: it is the program, alive, with
// the directory open and neither `name` nor the temporary name in it, and stays so for a fifth
// of a second. False once the run has ended, or has gone on to the file.
bool seenWaiting(pid_t pid, const Path& directory, const std::string& name) {
  const Path place = std::filesystem::canonical(directory);
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  Clock::time_point deadline = Clock::now() + patience;
  std::optional<Clock::time_point> since;
  while (Clock::now() < deadline && !hasEnded(pid)) {
    std::error_code error;
    if (std::filesystem::read_symlink(exe, error) == programPath()) {
      std::vector<Path> opened = openedBy(pid);
      auto has = [&opened](const Path& path) {
        return std::find(opened.begin(), opened.end(), path) != opened.end();
      };
      if (has(place / name) || has(place / temporaryName)) return false;
      if (!has(place)) {
        since.reset();
      } else if (!since) {
        since = Clock::now();
      } else if (Clock::now() - *since >= std::chrono::milliseconds(200)) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

enum class Who { root, nobody };

uid_t idOf(Who who) { return who == Who::root ? 0 : nobody; }

enum class Ending {
  released,     // the holder lets go while the run waits: the run goes on
  interrupted,  // a user break while the run waits
  ignored,      // the run does not wait for the holder
};

struct LockCase {
  const char* title;
  Who directoryOwner;
  mode_t directoryMode;
  Who fileOwner;
  Who holder;  // whose process holds the directory's lock
  Who runner;  // who runs the program
  Ending ending;
  std::optional<Who> directoryGroup = std::nullopt;  // the owner's where none is given
};

void PrintTo(const LockCase& row, std::ostream* out) { *out << row.title; }

class DirectoryLockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(DirectoryLockTest, WaitsOnlyForAHolderThatCouldBeARunThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set another user against the run";
  const LockCase& row = GetParam();
  ScratchDirectory scratch;
  ::chmod(scratch.path().c_str(), 0755);
  const Path directory = scratch / "logs";
  std::filesystem::create_directory(directory);
  ASSERT_EQ(::chown(directory.c_str(), idOf(row.directoryOwner),
                    idOf(row.directoryGroup.value_or(row.directoryOwner))),
            0);
  ASSERT_EQ(::chmod(directory.c_str(), row.directoryMode), 0);
  const std::string original = numberedLines(1, 10);
  writeFile(directory / "app.log", original);
  ASSERT_EQ(::chown((directory / "app.log").c_str(), idOf(row.fileOwner), idOf(row.fileOwner)), 0);

  HeldElsewhere holder(
      directory,
      {.flags = O_RDONLY | O_DIRECTORY, .byNobody = row.holder == Who::nobody, .locked = true});
  ASSERT_TRUE(holder.held());
  RunOptions options = row.runner == Who::nobody ? asNobody() : RunOptions{};
  bool waited = false;
  DiskSnapshot whileWaiting;
  options.whileRunning = [&](pid_t run) {
    if (row.ending == Ending::ignored) return;
    waited = seenWaiting(run, directory, "app.log");
    whileWaiting = snapshot(directory);
    if (row.ending == Ending::interrupted) {
      ::kill(run, SIGINT);
    } else {
      holder.release();
    }
  };
  ProgramRun run = runLopline(directory, {"app.log", "4"}, options);
  holder.release();

  if (row.ending != Ending::ignored) {
    EXPECT_TRUE(waited) << "the run did not wait for the lock";
    EXPECT_EQ(whileWaiting, (DiskSnapshot{{"app.log", original}}));
  }
  if (row.ending == Ending::interrupted) {
    EXPECT_EQ(run.output, banner + failureLine);
    EXPECT_EQ(run.errors, brokenOffLine("app.log"));
    EXPECT_EQ(run.status, 1);
    expectSameDisk(snapshot(directory), {{"app.log", original}});
  } else {
    EXPECT_EQ(run.output, tailOutput("app.log", "4", 6, {40, 100}));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    expectSameDisk(snapshot(directory), {{"app.log", numberedLines(7, 10)}});
  }
  EXPECT_EQ(statOf(directory / "app.log").st_uid, idOf(row.fileOwner));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, DirectoryLockTest,
    ::testing::Values(LockCase{.title = "rootsLockOnRootsDirectory",
                               .directoryOwner = Who::root,
                               .directoryMode = 0755,
                               .fileOwner = Who::root,
                               .holder = Who::root,
                               .runner = Who::root,
                               .ending = Ending::released},
                      LockCase{.title = "theDirectoryOwnersLock",
                               .directoryOwner = Who::nobody,
                               .directoryMode = 0755,
                               .fileOwner = Who::nobody,
                               .holder = Who::nobody,
                               .runner = Who::root,
                               .ending = Ending::released},
                      LockCase{.title = "thePlainRunnersOwnLock",
                               .directoryOwner = Who::root,
                               .directoryMode = 0777,
                               .fileOwner = Who::nobody,
                               .holder = Who::nobody,
                               .runner = Who::nobody,
                               .ending = Ending::released},
                      LockCase{.title = "rootsLockBeforeAPlainRun",
                               .directoryOwner = Who::root,
                               .directoryMode = 0777,
                               .fileOwner = Who::nobody,
                               .holder = Who::root,
                               .runner = Who::nobody,
                               .ending = Ending::released},
                      LockCase{.title = "breakWhileWaiting",
                               .directoryOwner = Who::root,
                               .directoryMode = 0755,
                               .fileOwner = Who::root,
                               .holder = Who::root,
                               .runner = Who::root,
                               .ending = Ending::interrupted},
                      LockCase{.title = "breakWhileAPlainRunWaits",
                               .directoryOwner = Who::root,
                               .directoryMode = 0777,
                               .fileOwner = Who::nobody,
                               .holder = Who::nobody,
                               .runner = Who::nobody,
                               .ending = Ending::interrupted},
                      // The file's owner, in the group that may write in root's directory.
                      LockCase{.title = "theFileOwnersLockWhereItsGroupMayWrite",
                               .directoryOwner = Who::root,
                               .directoryMode = 0775,
                               .fileOwner = Who::nobody,
                               .holder = Who::nobody,
                               .runner = Who::root,
                               .ending = Ending::released,
                               .directoryGroup = Who::nobody},
                      // Nobody is neither root, nor the directory's owner, nor the runner.
                      LockCase{.title = "anotherUsersLockOnRootsDirectory",
                               .directoryOwner = Who::root,
                               .directoryMode = 0755,
                               .fileOwner = Who::root,
                               .holder = Who::nobody,
                               .runner = Who::root,
                               .ending = Ending::ignored}),
    [](const auto& info) { return std::string(info.param.title); });

// How the holder came to hold the directory's lock.
enum class Taking {
  itself,       // it took the lock and holds it
  leftToChild,  // the process that took it forked a child that keeps the descriptor, and ended
  handedOn,     // as leftToChild, but the taker lives on, its own descriptor closed
};

// The directory's lock, held by a process of `who` as `taking` says, until release() or the end
// of the object. /proc/locks names the process that took it, whichever holds it now.
class LockHolder {
 public:
  LockHolder(const Path& directory, Who who, Taking taking) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    taker_ = ::fork();
    if (taker_ < 0) throw std::runtime_error("fork failed");
    if (taker_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || (who == Who::nobody && !becomeNobody()) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::_exit(1);
      }
      pid_t child = taking == Taking::itself ? 0 : ::fork();
      if (child < 0) ::_exit(1);
      char byte = 1;
      if (child == 0) {
        // The holder: it tells that it holds the lock and waits for the end of the pipe.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        ::close(ready[1]);
        readUntilEnd(release[0]);
        ::_exit(0);
      }
      ::close(ready[1]);
      ::close(fd);
      if (taking == Taking::handedOn) readUntilEnd(release[0]);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseEnd_ = release[1];
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    held_ = got == 1;
    if (taking == Taking::leftToChild) reapTaker();
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // The holder, and a taker that lives on, end once the pipe's end is closed.
  void release() {
    if (releaseEnd_ >= 0) ::close(releaseEnd_);
    releaseEnd_ = -1;
    reapTaker();
  }

 private:
  void reapTaker() {
    if (taker_ > 0) {
      while (::waitpid(taker_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    taker_ = -1;
  }

  pid_t taker_ = -1;
  int releaseEnd_ = -1;
  bool held_ = false;
};

struct NoWaitCase {
  const char* title;
  Who directoryOwner;
  mode_t directoryMode;
  Who fileOwner;
  Who holder;
  Taking taking;
  Who runner = Who::root;
  std::vector<std::string> runThrough = {};  // what the program is started through
};

void PrintTo(const NoWaitCase& row, std::ostream* out) { *out << row.title; }

class NoWaitTest : public ::testing::TestWithParam<NoWaitCase> {};

// A lock that no run could hold does not keep the run waiting, not even for one pause: the
// run's first pause gets a SIGINT from strace as it starts, which would end a run that waits
// with the break, at once instead of after ten minutes.
TEST_P(NoWaitTest, TheRunGoesOnAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set another user against the run";
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const NoWaitCase& row = GetParam();
  if (!row.runThrough.empty() && std::system("unshare --pid --fork --mount-proc true") != 0) {
    GTEST_SKIP() << "no PID namespace of its own can be had here";
  }
  ScratchDirectory scratch;
  ::chmod(scratch.path().c_str(), 0755);
  const Path directory = scratch / "logs";
  std::filesystem::create_directory(directory);
  ASSERT_EQ(::chown(directory.c_str(), idOf(row.directoryOwner), idOf(row.directoryOwner)), 0);
  ASSERT_EQ(::chmod(directory.c_str(), row.directoryMode), 0);
  writeFile(directory / "app.log", numberedLines(1, 10));
  ASSERT_EQ(::chown((directory / "app.log").c_str(), idOf(row.fileOwner), idOf(row.fileOwner)),
            0);
  LockHolder holder(directory, row.holder, row.taking);
  ASSERT_TRUE(holder.held());
  int probe = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool free = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
  ::close(probe);
  ASSERT_FALSE(free) << "the lock is not held";
  std::vector<std::string> options = {"-e", "inject=clock_nanosleep,nanosleep:signal=SIGINT"};
  if (row.runner == Who::nobody) options.insert(options.begin(), {"-u", "nobody"});
  TracedRun traced =
      runTraced(directory, {"app.log", "4"}, "clock_nanosleep,nanosleep,flock",
                {.straceOptions = options, .runThrough = row.runThrough});
  holder.release();
  EXPECT_LT(findCall(traced.calls, {"flock(", "EAGAIN"}), traced.calls.size())
      << "the run found the lock free\n"
      << listed(traced.calls);
  EXPECT_EQ(findCall(traced.calls, {"nanosleep("}), traced.calls.size())
      << "the run waited\n"
      << listed(traced.calls);
  EXPECT_EQ(traced.run.output, tailOutput("app.log", "4", 6, {40, 100}));
  EXPECT_EQ(traced.run.errors, "");
  EXPECT_EQ(traced.run.status, 0);
  expectSameDisk(snapshot(directory), {{"app.log", numberedLines(7, 10)}});
  EXPECT_EQ(statOf(directory / "app.log").st_uid, idOf(row.fileOwner));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, NoWaitTest,
    ::testing::Values(
        // The directory's owner took the lock and left it to a child: /proc/locks names a
        // process that has gone.
        NoWaitCase{.title = "aTakerThatHasGone",
                   .directoryOwner = Who::nobody,
                   .directoryMode = 0755,
                   .fileOwner = Who::nobody,
                   .holder = Who::nobody,
                   .taking = Taking::leftToChild},
        // It names a live process of the directory's owner that holds the lock no more.
        NoWaitCase{.title = "aTakerThatHandedItOn",
                   .directoryOwner = Who::nobody,
                   .directoryMode = 0755,
                   .fileOwner = Who::nobody,
                   .holder = Who::nobody,
                   .taking = Taking::handedOn},
        // A plain user's run may not look into root's descriptors, but sees that the taker
        // has gone.
        NoWaitCase{.title = "rootsTakerThatHasGoneBeforeAPlainRun",
                   .directoryOwner = Who::root,
                   .directoryMode = 0777,
                   .fileOwner = Who::nobody,
                   .holder = Who::root,
                   .taking = Taking::leftToChild,
                   .runner = Who::nobody},
        // The file's owner, who may not write in root's directory and so cannot cut there.
        NoWaitCase{.title = "theFileOwnerWhoMayNotWriteThere",
                   .directoryOwner = Who::root,
                   .directoryMode = 0755,
                   .fileOwner = Who::nobody,
                   .holder = Who::nobody,
                   .taking = Taking::itself},
        // Root's own process, but in a PID namespace that the run's /proc does not show:
        // /proc/locks leaves its lock out.
        NoWaitCase{.title = "aHolderOutOfTheRunsPidNamespace",
                   .directoryOwner = Who::root,
                   .directoryMode = 0755,
                   .fileOwner = Who::root,
                   .holder = Who::root,
                   .taking = Taking::itself,
                   .runThrough = {"unshare", "--pid", "--fork", "--mount-proc"}},
        // Neither root, the directory's owner, the runner nor the file's owner.
        NoWaitCase{.title = "anotherUser",
                   .directoryOwner = Who::root,
                   .directoryMode = 0755,
                   .fileOwner = Who::root,
                   .holder = Who::nobody,
                   .taking = Taking::itself}),
    [](const auto& info) { return std::string(info.param.title); });

// Someone at a terminal is told that the run waits, once, as it starts to wait: between the
// banner and the first status, the only line on standard error that comes before the end.
TEST(DirectoryLockOnTerminal, TheWaitIsToldBeforeTheFirstStatus) {
  ScratchDirectory scratch;
  writeFile(scratch / "app.log", numberedLines(1, 10));
  HeldElsewhere holder(scratch.path(), {.flags = O_RDONLY | O_DIRECTORY, .locked = true});
  ASSERT_TRUE(holder.held());
  bool waited = false;
  ProgramRun run = runLoplineOnTerminal(scratch.path(), {"app.log", "4"},
                                        TerminalErrors::onTheTerminal, [&](pid_t pid) {
                                          waited = seenWaiting(pid, scratch.path(), "app.log");
                                          holder.release();
                                        });
  EXPECT_TRUE(waited) << "the run did not wait for the lock";
  const std::string cut = tailOutput("app.log", "4", 6, {40, 100});
  EXPECT_EQ(run.output, banner +
                            "lopline: app.log: waiting for another run in its directory to end, "
                            "for at most ten minutes; Ctrl-C stops the wait\n" +
                            cut.substr(banner.size()));
  EXPECT_EQ(run.status, 0);
  expectSameDisk(snapshot(scratch.path()), {{"app.log", numberedLines(7, 10)}});
}

class LockNotHadTest : public ::testing::TestWithParam<std::string> {};

// A file system that cannot lock (NFS without its lock service, some FUSE mounts) refuses the
// lock itself: the run goes on as it always did there.
TEST_P(LockNotHadTest, TheRunGoesOnWithoutTheLock) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  ScratchDirectory directory;
  writeFile(directory / "app.log", numberedLines(1, 10));
  TracedRun traced = runTraced(directory.path(), {"app.log", "4"}, "flock",
                               {.straceOptions = {"-e", "inject=flock:error=" + GetParam()}});
  EXPECT_LT(findCall(traced.calls, {"flock(", GetParam()}), traced.calls.size())
      << "no lock was asked for\n"
      << listed(traced.calls);
  EXPECT_EQ(traced.run.output, tailOutput("app.log", "4", 6, {40, 100}));
  EXPECT_EQ(traced.run.status, 0);
  expectSameDisk(snapshot(directory.path()), {{"app.log", numberedLines(7, 10)}});
}

INSTANTIATE_TEST_SUITE_P(Errors, LockNotHadTest,
                         ::testing::Values("ENOLCK", "EOPNOTSUPP", "EINVAL"),
                         [](const auto& info) { return info.param; });

// A second run starts while the first is held at a call of its own, and so stands within its
// cut: the second waits for the first to end and then runs on what it left.
struct PairCase {
  const char* title;
  std::vector<std::string> first;  // the first run's arguments
  Hold firstHeld;
  std::vector<std::string> second;
  std::string firstOutput;
  std::string secondOutput;
  DiskSnapshot disk;
};

void PrintTo(const PairCase& row, std::ostream* out) { *out << row.title; }

class TwoRunsInOneDirectoryTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(TwoRunsInOneDirectoryTest, BothFinishOneAfterTheOther) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const PairCase& row = GetParam();
  ScratchDirectory directory;
  for (const std::string& name : {"app.log", "other.log"}) {
    writeFile(directory / name, numberedLines(1, 10));
  }
  std::future<ProgramRun> second;
  // Started once the first stands in its held call. Whether the second is seen waiting is left
  // open: a slow machine may start it only after the first has ended, the same outcome.
  auto startSecond = [&] {
    std::promise<pid_t> started;
    second = std::async(std::launch::async, [&] {
      RunOptions options;
      options.whileRunning = [&started](pid_t run) { started.set_value(run); };
      return runLopline(directory.path(), row.second, options);
    });
    seenWaiting(started.get_future().get(), directory.path(), row.second.front());
    return true;
  };
  bool done = false;
  TracedRun first = runHeld(directory.path(), row.first, row.firstHeld, startSecond, done);
  ASSERT_TRUE(done) << listed(first.calls);
  ProgramRun last = second.get();
  EXPECT_EQ(first.run.output, row.firstOutput);
  EXPECT_EQ(first.run.status, 0);
  EXPECT_EQ(last.output, row.secondOutput);
  EXPECT_EQ(last.status, 0);
  expectSameDisk(snapshot(directory.path()), row.disk);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TwoRunsInOneDirectoryTest,
    ::testing::Values(
        // The first holds the new file, made without a name, and the former one linked aside.
        PairCase{.title = "oneFileCutTwice",
                 .first = {"app.log", "6", "1"},
                 .firstHeld = {"fsync", SYS_fsync, 1, ""},
                 .second = {"app.log", "3", "1"},
                 .firstOutput = headOutput("app.log", "6"),
                 .secondOutput = headOutput("app.log", "3"),
                 .disk = {{"app.log", numberedLines(1, 3)}, {"other.log", numberedLines(1, 10)}}},
        // The lock lasts to the very end, the erase of the former file.
        PairCase{.title = "oneFileCutTwiceHeldAtTheErase",
                 .first = {"app.log", "6", "1"},
                 .firstHeld = {"unlinkat", SYS_unlinkat, 1, temporaryName},
                 .second = {"app.log", "3", "1"},
                 .firstOutput = headOutput("app.log", "6"),
                 .secondOutput = headOutput("app.log", "3"),
                 .disk = {{"app.log", numberedLines(1, 3)}, {"other.log", numberedLines(1, 10)}}},
        // The first drops the temporary name of the file it found nothing to cut in: the second
        // must not take that name for a leftover.
        PairCase{.title = "oneFileNotNecessaryThenCut",
                 .first = {"app.log", "20"},
                 .firstHeld = {"unlinkat", SYS_unlinkat, 1, temporaryName},
                 .second = {"app.log", "3", "1"},
                 .firstOutput = notNecessaryOutput("app.log"),
                 .secondOutput = headOutput("app.log", "3"),
                 .disk = {{"app.log", numberedLines(1, 3)}, {"other.log", numberedLines(1, 10)}}},
        // Two files, one temporary name beside them.
        PairCase{.title = "twoFilesCut",
                 .first = {"app.log", "6", "1"},
                 .firstHeld = {"fsync", SYS_fsync, 1, ""},
                 .second = {"other.log", "3", "1"},
                 .firstOutput = headOutput("app.log", "6"),
                 .secondOutput = headOutput("other.log", "3"),
                 .disk = {{"app.log", numberedLines(1, 6)}, {"other.log", numberedLines(1, 3)}}},
        PairCase{.title = "twoFilesNotNecessary",
                 .first = {"app.log", "20"},
                 .firstHeld = {"unlinkat", SYS_unlinkat, 1, temporaryName},
                 .second = {"other.log", "20", "1"},
                 .firstOutput = notNecessaryOutput("app.log"),
                 .secondOutput = notNecessaryOutput("other.log"),
                 .disk = {{"app.log", numberedLines(1, 10)}, {"other.log", numberedLines(1, 10)}}}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
