// The file may lie in a directory that someone else can change, and the program may run as
// root there. Each test sets another user (nobody) against a run: names swapped while the run is
// held at a chosen call, a private file cut from a shared directory, two runs on one file from
// two current directories, and a plain user's runs against root's files. The run cuts the file
// it opened or stops with the failure message; it never gives another user's file the former
// file's owner or bits, never erases another's file, and never loses a line.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/kernel_wait.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

// Runs `deed` in a process of nobody's; whether it was done.
bool doneByNobody(const std::function<bool()>& deed) { return doneAs(nobody, nobody, {}, deed); }

// A directory that nobody owns and may change at will, inside a scratch directory that all may
// pass through.
Path nobodysDirectory(const ScratchDirectory& scratch) {
  ::chmod(scratch.path().c_str(), 0755);
  Path directory = scratch / "nobodys";
  std::filesystem::create_directory(directory);
  ::chown(directory.c_str(), nobody, nobody);
  return directory;
}

class NameSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set another user against the run";
  }
};

// The attack that once gave a user a root-owned set-user-ID program of their choosing: while
// root's run stands between opening the file and moving it aside, the owner of the directory
// puts a link to a set-user-ID program under the file's name. The run notices that the name
// it moved is not the file it opened, moves the link back where it was and stops; nothing is
// created, no bits are copied.
TEST_F(NameSafetyTest, ANameSwappedForALinkBeforeTheMoveIsNotCut) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  for (bool keepsName : {false, true}) {
    // Renamed aside, held at the move; keeping its name, held at the exchange that would give
    // the name to the new file, after the copy.
    SCOPED_TRACE(keepsName ? "keeping its name" : "renamed aside");
    ScratchDirectory scratch;
    Path directory = nobodysDirectory(scratch);
    Path program = scratch / "program";
    writeFile(program, "#!/bin/sh\r\nid\r\n");
    ::chmod(program.c_str(), 04755);
    const std::string original = numberedLines(1, 10);
    writeFile(directory / "log.txt", original);

    bool swapped = false;
    TracedRun traced = runHeld(directory, {"log.txt", "3"}, {"renameat2", SYS_renameat2, 1, ""}, [&] {
      return doneByNobody([&] {
        return std::rename((directory / "log.txt").c_str(), (directory / "mine.txt").c_str()) ==
                   0 &&
               ::symlink(program.c_str(), (directory / "log.txt").c_str()) == 0;
      });
    }, swapped, {}, keepsName ? std::vector<std::string>{} : renamedOrder());
    ASSERT_TRUE(swapped) << listed(traced.calls);
    EXPECT_EQ(traced.run.output,
              (keepsName ? tailOutput("log.txt", "3", 7, {30, 100}) : banner) + failureLine);
    EXPECT_EQ(traced.run.errors,
              "lopline: log.txt: another program moved or replaced the file during the run\n");
    EXPECT_EQ(traced.run.status, 1);
    // What the run moved went back; nothing further was done.
    expectSameDisk(snapshot(directory), {{"mine.txt", original},
                                         {"log.txt", "<symlink to " + program.string() + ">"}});
    EXPECT_EQ(statOf(program).st_mode & 07777, 04755u);
    EXPECT_EQ(readFile(program), "#!/bin/sh\r\nid\r\n");
  }
}

// Root's link `cur -> real` lies in root's directory that nobody's group may write to, so nobody
// may rename in it. While root's run stands between looking at that link and reading where it
// leads, nobody exchanges it for a link of theirs to root's private directory. The run reads the
// link it looked at, which still leads to `real`: the private file is not touched.
TEST_F(NameSafetyTest, ALinkExchangedAfterItWasLookedAtLeadsWhereTheLookedAtOneDoes) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  ScratchDirectory scratch;
  ::chmod(scratch.path().c_str(), 0755);
  Path shared = scratch / "ops";
  std::filesystem::create_directory(shared);
  ::chown(shared.c_str(), 0, nobody);
  ::chmod(shared.c_str(), 0775);
  Path real = shared / "real";
  std::filesystem::create_directory(real);
  Path victim = scratch / "victim";
  std::filesystem::create_directory(victim);
  ::chmod(victim.c_str(), 0700);
  const std::string original = numberedLines(1, 10);
  writeFile(real / "app.log", original);
  writeFile(victim / "app.log", original);
  ASSERT_EQ(::symlink("real", (shared / "cur").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (shared / "mine").c_str()), 0);
  ASSERT_EQ(::lchown((shared / "mine").c_str(), nobody, nobody), 0);

  bool exchanged = false;
  TracedRun traced = runHeld(scratch.path(), {"ops/cur/app.log", "3"},
                             {"readlinkat", SYS_readlinkat, 1, ""}, [&] {
    return doneByNobody([&] {
      return ::renameat2(AT_FDCWD, (shared / "cur").c_str(), AT_FDCWD,
                         (shared / "mine").c_str(), RENAME_EXCHANGE) == 0;
    });
  }, exchanged);
  ASSERT_TRUE(exchanged) << listed(traced.calls);
  EXPECT_EQ(whatLiesAt(shared / "cur"), "<symlink to " + victim.string() + ">");
  EXPECT_EQ(traced.run.status, 0) << traced.run.errors;
  EXPECT_EQ(traced.run.output, tailOutput("ops/cur/app.log", "3", 7, {30, 100}));
  EXPECT_EQ(readFile(victim / "app.log"), original);
  EXPECT_EQ(readFile(real / "app.log"), numberedLines(8, 10));
  expectSameDisk(snapshot(victim), {{"app.log", original}});
}

struct LateSwap {
  const char* title;
  std::vector<std::string> arguments;  // after the file name
  std::string call;                    // the run is held at the nth call of this kind
  long number;
  int nth;
  std::function<std::string()> output;
  std::function<DiskSnapshot(const std::string& original)> disk;
  bool keepsName = false;  // the file keeps its name to the end; else it is renamed aside
};

void PrintTo(const LateSwap& swap, std::ostream* out) { *out << swap.title; }

class LateSwapTest : public NameSafetyTest, public ::testing::WithParamInterface<LateSwap> {};

// The owner of the directory moves the temporary file away and puts a file of their own under
// its name while the run stands at a late step: the run does not erase that file, nor put it
// back under the file's name; it stops, and every line is still on disk.
TEST_P(LateSwapTest, TheOtherFileIsLeftAndNothingIsLost) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const LateSwap& swap = GetParam();
  ScratchDirectory scratch;
  Path directory = nobodysDirectory(scratch);
  const std::string original = numberedLines(1, 5);
  writeFile(directory / "log.txt", original);
  std::vector<std::string> arguments{"log.txt"};
  arguments.insert(arguments.end(), swap.arguments.begin(), swap.arguments.end());

  bool swapped = false;
  TracedRun traced = runHeld(directory, arguments, {swap.call, swap.number, swap.nth, ""}, [&] {
    return doneByNobody([&] {
      if (std::rename((directory / temporaryName).c_str(), (directory / "stolen.txt").c_str())) {
        return false;
      }
      int fd = ::open((directory / temporaryName).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      return fd >= 0 && ::write(fd, "nobody's\r\n", 10) == 10 && ::close(fd) == 0;
    });
  }, swapped, {}, swap.keepsName ? std::vector<std::string>{} : renamedOrder());
  ASSERT_TRUE(swapped) << listed(traced.calls);
  EXPECT_EQ(traced.run.output, swap.output());
  EXPECT_EQ(traced.run.status, 1);
  expectSameDisk(snapshot(directory), swap.disk(original));
  EXPECT_EQ(statOf(directory / temporaryName).st_uid, nobody);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LateSwapTest,
    ::testing::Values(
        // Held at the sync of the directory, the last call before the erase of the former file.
        LateSwap{.title = "beforeTheFormerFileIsErased",
                 .arguments = {"2"},
                 .call = "fsync",
                 .number = SYS_fsync,
                 .nth = 2,
                 .output = [] { return tailOutput("log.txt", "2", 3, {40, 100}) + failureLine; },
                 .disk =
                     [](const std::string& original) {
                       return DiskSnapshot{{"log.txt", numberedLines(4, 5)},
                                           {"stolen.txt", original},
                                           {temporaryName, "nobody's\r\n"}};
                     }},
        LateSwap{.title = "beforeTheFormerFileIsErasedInHeadMode",
                 .arguments = {"2", "1"},
                 .call = "fsync",
                 .number = SYS_fsync,
                 .nth = 2,
                 .output = [] { return headOutput("log.txt", "2") + failureLine; },
                 .disk =
                     [](const std::string& original) {
                       return DiskSnapshot{{"log.txt", numberedLines(1, 2)},
                                           {"stolen.txt", original},
                                           {temporaryName, "nobody's\r\n"}};
                     }},
        // Held in the exchange that puts the file back: what it brought under the file's name is
        // not the former file, so it is exchanged back.
        LateSwap{.title = "beforeTheFileGoesBack",
                 .arguments = {"5"},
                 .call = "renameat2",
                 .number = SYS_renameat2,
                 .nth = 2,
                 .output = [] { return notNecessaryOutput("log.txt") + failureLine; },
                 .disk =
                     [](const std::string& original) {
                       return DiskSnapshot{{"log.txt", ""},
                                           {"stolen.txt", original},
                                           {temporaryName, "nobody's\r\n"}};
                     }},
        // Where the file keeps its name, held at the sync of the directory just before the
        // erase: the former file goes back under its name by the exchange, and stays where the
        // other user put it as well.
        LateSwap{.title = "keepingItsNameBeforeTheFormerFileIsErased",
                 .arguments = {"2"},
                 .call = "fsync",
                 .number = SYS_fsync,
                 .nth = 3,
                 .output = [] { return tailOutput("log.txt", "2", 3, {40, 100}) + failureLine; },
                 .disk =
                     [](const std::string& original) {
                       return DiskSnapshot{{"log.txt", original},
                                           {"stolen.txt", original},
                                           {temporaryName, "nobody's\r\n"}};
                     },
                 .keepsName = true},
        LateSwap{.title = "keepingItsNameBeforeTheFormerFileIsErasedInHeadMode",
                 .arguments = {"2", "1"},
                 .call = "fsync",
                 .number = SYS_fsync,
                 .nth = 3,
                 .output = [] { return headOutput("log.txt", "2") + failureLine; },
                 .disk =
                     [](const std::string& original) {
                       return DiskSnapshot{{"log.txt", original},
                                           {"stolen.txt", original},
                                           {temporaryName, "nobody's\r\n"}};
                     },
                 .keepsName = true}),
    [](const auto& info) { return std::string(info.param.title); });

// A file that only its private directory protects is never moved out of it: run from a shared
// directory, nothing of the run ever lies there, not even while it counts.
TEST_F(NameSafetyTest, APrivateFileNeverLeavesItsDirectory) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  ScratchDirectory scratch;
  Path shared = scratch / "shared";
  Path private_ = scratch / "private";
  std::filesystem::create_directory(shared);
  std::filesystem::create_directory(private_);
  ::chmod(shared.c_str(), 01777);
  ::chmod(private_.c_str(), 0700);
  // Wider than one block: the count is followed by a seek, which the test holds.
  const std::string original = wideLines(1, 20, 8000);
  writeFile(private_ / "secret.log", original);
  std::string name = (private_ / "secret.log").string();

  DiskSnapshot sharedWhileCounted, privateWhileCounted;
  bool held = false;
  TracedRun traced = runHeld(shared, {name, "5"}, {"lseek", SYS_lseek, 1, ""}, [&] {
    sharedWhileCounted = snapshot(shared);
    privateWhileCounted = snapshot(private_);
    return true;
  }, held);
  ASSERT_TRUE(held) << listed(traced.calls);
  EXPECT_EQ(traced.run.status, 0);
  EXPECT_EQ(sharedWhileCounted, DiskSnapshot{});
  // The file keeps its name while it is counted, and is linked to the temporary name as well.
  EXPECT_EQ(privateWhileCounted,
            (DiskSnapshot{{"secret.log", original}, {temporaryName, original}}));
  expectSameDisk(snapshot(private_), {{"secret.log", wideLines(16, 20, 8000)}});
  expectSameDisk(snapshot(shared), {});
}

struct PairCase {
  const char* title;
  int lines;
  std::string firstKeeps;
  std::string secondKeeps;
};

void PrintTo(const PairCase& pair, std::ostream* out) { *out << pair.title; }

class TwoRunsTest : public ::testing::TestWithParam<PairCase> {};

// Two runs on one file from two current directories at once meet at one temporary name beside
// the file: the second to come fails without touching anything, or runs after the first. Never
// is a line lost, and the file is always the cut of one run, or of one after the other.
TEST_P(TwoRunsTest, NeverLoseALine) {
  const PairCase& pair = GetParam();
  ScratchDirectory scratch;
  Path files = scratch / "files";
  Path here = scratch / "here";
  Path there = scratch / "there";
  for (const Path& directory : {files, here, there}) std::filesystem::create_directory(directory);
  const std::string original = numberedLines(1, pair.lines);
  std::string name = (files / "log.txt").string();
  auto kept = [&pair](const std::string& count) {
    int keep = std::min(std::stoi(count), pair.lines);
    return numberedLines(pair.lines - keep + 1, pair.lines);
  };
  const std::string fewest =
      std::stoi(pair.firstKeeps) < std::stoi(pair.secondKeeps) ? kept(pair.firstKeeps)
                                                               : kept(pair.secondKeeps);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    writeFile(files / "log.txt", original);
    auto first = std::async(std::launch::async,
                            [&] { return runLopline(here, {name, pair.firstKeeps}); });
    ProgramRun second = runLopline(there, {name, pair.secondKeeps});
    ProgramRun one = first.get();
    for (const ProgramRun* run : {&one, &second}) {
      EXPECT_TRUE(run->status == 0 || (run->status == 1 && run->output.ends_with(failureLine)))
          << run->status;
    }
    std::string result = readFile(files / "log.txt");
    if (one.status == 0 && second.status == 0) {
      EXPECT_EQ(result, fewest) << "both ran, one after the other";
    } else if (one.status == 0 || second.status == 0) {
      EXPECT_EQ(result, kept(one.status == 0 ? pair.firstKeeps : pair.secondKeeps));
    }
    EXPECT_EQ(whatLiesAt(files / temporaryName), "<none>");
    expectSameDisk(snapshot(here), {});
    expectSameDisk(snapshot(there), {});
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, TwoRunsTest,
                         ::testing::Values(PairCase{"bothNotNecessary", 5, "10", "20"},
                                           PairCase{"bothCutting", 2000, "1500", "100"},
                                           PairCase{"oneCuttingOneNot", 200, "100", "500"}),
                         [](const auto& info) { return std::string(info.param.title); });

// A plain user and root against each other's files, in a directory that the plain user owns.
TEST_F(NameSafetyTest, APlainUserCutsTheirOwnFileAndCannotTouchRootsPrivateOne) {
  ScratchDirectory scratch;
  Path directory = nobodysDirectory(scratch);
  const std::string original = numberedLines(1, 10);

  writeFile(directory / "own.log", original);
  ::chown((directory / "own.log").c_str(), nobody, nobody);
  ::chmod((directory / "own.log").c_str(), 0640);
  RunOptions asPlainUser = asNobody();
  ProgramRun own = runLopline(directory, {"own.log", "4"}, asPlainUser);
  EXPECT_EQ(own.status, 0);
  EXPECT_EQ(own.output, tailOutput("own.log", "4", 6, {40, 100}));
  EXPECT_EQ(readFile(directory / "own.log"), numberedLines(7, 10));
  EXPECT_EQ(statOf(directory / "own.log").st_uid, nobody);
  EXPECT_EQ(statOf(directory / "own.log").st_mode & 07777, 0640u);

  // Root's private file cannot even be opened: the run stops before anything moves.
  writeFile(directory / "roots.log", original);
  ::chmod((directory / "roots.log").c_str(), 0600);
  ProgramRun roots = runLopline(directory, {"roots.log", "4"}, asPlainUser);
  EXPECT_EQ(roots.status, 1);
  EXPECT_EQ(roots.output, banner + failureLine);
  EXPECT_EQ(roots.errors, "lopline: roots.log: Permission denied\n");
  EXPECT_EQ(readFile(directory / "roots.log"), original);
  EXPECT_EQ(statOf(directory / "roots.log").st_mode & 07777, 0600u);
  EXPECT_EQ(statOf(directory / "roots.log").st_uid, 0u);
  EXPECT_EQ(whatLiesAt(directory / temporaryName), "<none>");

  // Root cuts the plain user's file: it stays the plain user's, with its bits.
  ProgramRun byRoot = runLopline(directory, {"own.log", "2", "1"});
  EXPECT_EQ(byRoot.status, 0);
  EXPECT_EQ(readFile(directory / "own.log"), numberedLines(7, 8));
  EXPECT_EQ(statOf(directory / "own.log").st_uid, nobody);
  EXPECT_EQ(statOf(directory / "own.log").st_mode & 07777, 0640u);
}

// A plain user's new file keeps the former file's group where the user may give it that group,
// and its set-group-ID bit with it, which a plain user's write would clear on a file that the
// group may run; where they may not, the cut goes on with their own group, which gets none of
// the former group's access: it could not read the file before.
TEST_F(NameSafetyTest, APlainUserKeepsTheGroupTheyMayGive) {
  ScratchDirectory scratch;
  Path directory = nobodysDirectory(scratch);
  constexpr gid_t users = 100;  // a group that nobody belongs to here, besides their own
  RunOptions inUsers{.inChild = [] {
    gid_t groups[] = {users};
    if (::setgroups(1, groups) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
      ::_exit(120);
    }
  }};
  struct GroupCase {
    const char* name;
    gid_t group;
    mode_t bits;
    gid_t expectedGroup;
    mode_t expectedBits;
  };
  for (const GroupCase& row : {GroupCase{"shared.log", users, 02750, users, 02750},
                               GroupCase{"roots.log", 0, 0640, nobody, 0600}}) {
    SCOPED_TRACE(row.name);
    writeFile(directory / row.name, numberedLines(1, 10));
    ::chown((directory / row.name).c_str(), nobody, row.group);
    ::chmod((directory / row.name).c_str(), row.bits);
    ProgramRun run = runLopline(directory, {row.name, "3"}, inUsers);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(directory / row.name), numberedLines(8, 10));
    EXPECT_EQ(statOf(directory / row.name).st_uid, nobody);
    EXPECT_EQ(statOf(directory / row.name).st_gid, row.expectedGroup);
    EXPECT_EQ(statOf(directory / row.name).st_mode & 07777, row.expectedBits);
  }
}

}  // namespace
}  // namespace lopline::testing
