// Where no lease can be had, the run still finds a writer: on a file system without leases
// (ramfs, as NFS and some FUSE mounts are) and as root without CAP_LEASE on a file that another
// user owns. It looks through every process's descriptors for the file open for writing and
// refuses before anything moves when one holds it so; a reader does not stop the cut. The new
// file of a run that finds nothing to cut is erased only when that search finds nobody holding
// it.
//
// No test here turns leases off for the whole machine (fs.leases-enable=0): a test killed before
// it could turn them on again would leave every program there without them, and the tests of
// other builds that run meanwhile would find none. A ramfs in the test's own mount namespace, and
// a run without CAP_LEASE, take the lease away from this run alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

// A ramfs mounted at `place` while the object it gives lives: it grants no lease, even with no
// other opener (EINVAL).
std::unique_ptr<ScratchMount> fileSystemWithoutLeases(const Path& place) {
  return std::make_unique<ScratchMount>(place, "ramfs", "mode=0755");
}

// Root as Docker starts it, without CAP_LEASE: gone from the bounding set and from the
// inheritable set, it is not there after exec.
void dropLeaseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::prctl(PR_CAPBSET_DROP, CAP_LEASE, 0, 0, 0) != 0 ||
      ::syscall(SYS_capget, &header, data) != 0) {
    ::_exit(121);
  }
  data[0].inheritable &= ~(1u << CAP_LEASE);
  if (::syscall(SYS_capset, &header, data) != 0) ::_exit(121);
}

enum class NoLease { fileSystemWithoutLeases, noCapability };

// A directory in which the run can have no lease on app.log, which holds `original`; the way is
// undone when the object goes. `skipped` says why it could not be laid out.
class WithoutLeases {
 public:
  // `plainRunner`: the directory and the file are nobody's, who runs the program.
  WithoutLeases(NoLease how, const std::string& original, bool plainRunner = false)
      : how_(how), plainRunner_(plainRunner) {
    if (::geteuid() != 0) {
      skipped_ = "needs root, to take leases away";
      return;
    }
    if (how == NoLease::fileSystemWithoutLeases) {
      Path place = scratch_ / "ramfs";
      ramfs_ = fileSystemWithoutLeases(place);
      if (!ramfs_->mounted()) skipped_ = "cannot mount a ramfs here";
      directory_ = place;
    }
    writeFile(log(), original);
    // Without CAP_LEASE root may take a lease only on a file of its own.
    if (how == NoLease::noCapability || plainRunner) ::chown(log().c_str(), nobody, nobody);
    if (plainRunner) {
      ::chmod(scratch_.path().c_str(), 0755);
      ::chown(directory_.c_str(), nobody, nobody);
    }
  }
  WithoutLeases(const WithoutLeases&) = delete;
  WithoutLeases& operator=(const WithoutLeases&) = delete;

  const std::string& skipped() const { return skipped_; }
  const Path& directory() const { return directory_; }
  Path log() const { return directory_ / "app.log"; }
  // In the program's process, or in strace's before it starts.
  std::function<void()> limits() const {
    if (how_ == NoLease::noCapability) return dropLeaseCapability;
    if (plainRunner_) return asNobody().inChild;
    return {};
  }

 private:
  NoLease how_;
  bool plainRunner_;
  ScratchDirectory scratch_;
  Path directory_ = scratch_.path();
  std::unique_ptr<ScratchMount> ramfs_;
  std::string skipped_;
};

std::string titleOf(NoLease how) {
  switch (how) {
    case NoLease::fileSystemWithoutLeases:
      return "FileSystemWithoutLeases";
    case NoLease::noCapability:
      return "NoLeaseCapability";
  }
  return "";
}

void PrintTo(NoLease how, std::ostream* out) { *out << titleOf(how); }

enum class Holder { thisProcess, nobodysProcess };

struct SearchCase {
  const char* title;
  int flags;                           // how the other process holds the file open
  Holder holder;                       // the test process itself (root), or a process of nobody's
  std::vector<std::string> arguments;  // after the file name
  bool refused;
  NoLease noLease = NoLease::fileSystemWithoutLeases;
  bool plainRunner = false;  // nobody cuts their own file
};

void PrintTo(const SearchCase& row, std::ostream* out) { *out << row.title; }

class WriterSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(WriterSearchTest, RefusesAFileOpenForWritingBeforeAnythingMoves) {
  const SearchCase& row = GetParam();
  const std::string original = numberedLines(1, 10);
  WithoutLeases place(row.noLease, original, row.plainRunner);
  if (!place.skipped().empty()) GTEST_SKIP() << place.skipped();

  std::optional<HeldElsewhere> elsewhere;
  int own = -1;
  if (row.holder == Holder::thisProcess) {
    own = ::open(place.log().c_str(), row.flags | O_CLOEXEC);
    ASSERT_GE(own, 0);
  } else {
    elsewhere.emplace(place.log(), HeldElsewhere::How{.flags = row.flags, .byNobody = true});
    ASSERT_TRUE(elsewhere->held());
  }
  std::vector<std::string> arguments{"app.log"};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  ProgramRun run = runLopline(place.directory(), arguments, {.inChild = place.limits()});
  if (own >= 0) ::close(own);
  elsewhere.reset();

  if (row.refused) {
    EXPECT_EQ(run.output, banner + failureLine);
    EXPECT_EQ(run.errors, writtenElsewhereLine("app.log"));
    EXPECT_EQ(run.status, 1);
    expectSameDisk(snapshot(place.directory()), {{"app.log", original}});
  } else {
    EXPECT_EQ(run.output, tailOutput("app.log", "4", 6, {40, 100}));
    EXPECT_EQ(run.status, 0);
    expectSameDisk(snapshot(place.directory()), {{"app.log", numberedLines(7, 10)}});
  }
}

std::vector<SearchCase> searchCases(NoLease noLease) {
  std::vector<SearchCase> rows{{.title = "writerInAnotherProcess",
                                .flags = O_WRONLY | O_APPEND,
                                .holder = Holder::nobodysProcess,
                                .arguments = {"4"},
                                .refused = true},
                               {.title = "readerAndWriterInAnotherProcess",
                                .flags = O_RDWR,
                                .holder = Holder::nobodysProcess,
                                .arguments = {"4", "1"},
                                .refused = true},
                               // A writer of root's own is no less a writer.
                               {.title = "writerOfRoots",
                                .flags = O_WRONLY,
                                .holder = Holder::thisProcess,
                                .arguments = {"4"},
                                .refused = true},
                               // A reader loses nothing: the cut goes on.
                               {.title = "readerOnly",
                                .flags = O_RDONLY,
                                .holder = Holder::nobodysProcess,
                                .arguments = {"4"},
                                .refused = false}};
  // Without root's sight of every process, nobody still finds a writer of their own.
  if (noLease == NoLease::fileSystemWithoutLeases) {
    rows.push_back({.title = "plainUsersOwnWriter",
                    .flags = O_WRONLY | O_APPEND,
                    .holder = Holder::nobodysProcess,
                    .arguments = {"4"},
                    .refused = true,
                    .plainRunner = true});
  }
  for (SearchCase& row : rows) row.noLease = noLease;
  return rows;
}

std::string rowTitle(const ::testing::TestParamInfo<SearchCase>& info) { return info.param.title; }

INSTANTIATE_TEST_SUITE_P(FileSystemWithoutLeases, WriterSearchTest,
                         ::testing::ValuesIn(searchCases(NoLease::fileSystemWithoutLeases)),
                         rowTitle);
INSTANTIATE_TEST_SUITE_P(NoLeaseCapability, WriterSearchTest,
                         ::testing::ValuesIn(searchCases(NoLease::noCapability)), rowTitle);

class NotNecessaryWithoutLeasesTest : public ::testing::TestWithParam<NoLease> {};

// Nobody holds the new file: it is erased and the former file is back, as with leases.
TEST_P(NotNecessaryWithoutLeasesTest, TheNewFileNobodyHoldsIsErased) {
  const std::string original = numberedLines(1, 5);
  WithoutLeases place(GetParam(), original);
  if (!place.skipped().empty()) GTEST_SKIP() << place.skipped();
  ProgramRun run = runLopline(place.directory(), {"app.log", "10"}, {.inChild = place.limits()});
  EXPECT_EQ(run.output, notNecessaryOutput("app.log"));
  EXPECT_EQ(run.status, 0);
  expectSameDisk(snapshot(place.directory()), {{"app.log", original}});
}

// A logger that opened the name while it named the new file keeps its descriptor: what it
// writes later must land in a file that still has a name.
TEST_P(NotNecessaryWithoutLeasesTest, TheNewFileAWriterHoldsIsKept) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const std::string original = numberedLines(1, 5);
  WithoutLeases place(GetParam(), original);
  if (!place.skipped().empty()) GTEST_SKIP() << place.skipped();
  int logger = -1;
  bool done = false;
  // The second rename of the name is the one that puts the former file back.
  TracedRun traced = runHeld(
      place.directory(), {"app.log", "10"}, {"renameat2", SYS_renameat2, 2, "app.log"},
      [&] {
        logger = ::open(place.log().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        return logger >= 0;
      },
      done, place.limits());
  ASSERT_TRUE(done) << listed(traced.calls);
  const std::string late = "written after the run\r\n";
  EXPECT_EQ(::write(logger, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  ::close(logger);
  EXPECT_EQ(traced.run.output, notNecessaryOutput("app.log") + failureLine);
  EXPECT_EQ(traced.run.status, 1);
  expectSameDisk(snapshot(place.directory()),
                 {{"app.log", original}, {"app.log.lopline-kept", late}});
}

INSTANTIATE_TEST_SUITE_P(Elsewhere, NotNecessaryWithoutLeasesTest,
                         ::testing::Values(NoLease::fileSystemWithoutLeases, NoLease::noCapability),
                         [](const auto& info) { return titleOf(info.param); });

// What a process of the tests does to the file before it stays as it is, as a service that
// holds its log does: opens it (unless `flags` is -1), maps it (where `protection` is given) and
// closes the descriptor, then takes on `user` (root stays root) in `group` and `groups`.
struct Holding {
  int flags = O_WRONLY | O_APPEND;
  int protection = 0;
  int mapping = MAP_SHARED;
  uid_t user = 0;
  gid_t group = 0;
  std::vector<gid_t> groups;
  // Whether anyone of its user may look into it, as into a program that user started; a process
  // that gave up root is kept from view by the kernel.
  bool dumpable = true;
};

// A process that holds the file as `how` says until the object goes.
class StayingProcess {
 public:
  StayingProcess(const Path& path, const Holding& how) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char byte = hold(path, how) ? 1 : 0;
      if (::write(ready[1], &byte, 1) == 1 && byte == 1) readUntilEnd(release[0]);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseEnd_ = release[1];
    char byte = 0;
    held_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
  }
  ~StayingProcess() {
    if (releaseEnd_ >= 0) ::close(releaseEnd_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  StayingProcess(const StayingProcess&) = delete;
  StayingProcess& operator=(const StayingProcess&) = delete;
  bool held() const { return held_; }

 private:
  static bool hold(const Path& path, const Holding& how) {
    int fd = how.flags < 0 ? -1 : ::open(path.c_str(), how.flags | O_CLOEXEC);
    if (how.flags >= 0 && fd < 0) return false;
    if (how.protection != 0) {
      if (::mmap(nullptr, 4096, how.protection, how.mapping, fd, 0) == MAP_FAILED) return false;
      ::close(fd);
    }
    if (how.user != 0 && !becomeUser(how.user, how.group, how.groups)) return false;
    return !how.dumpable || ::prctl(PR_SET_DUMPABLE, 1) == 0;
  }
  pid_t child_ = -1;
  int releaseEnd_ = -1;
  bool held_ = false;
};

// The processes that the test starts while the object lives in a PID namespace of their own,
// with a /proc that shows only them, in the test's own mount namespace: the run's search then
// meets none of the machine's processes, other tests' among them, which could hold back a cut or
// be named first. The namespace's first process mounts that /proc and stays, root's, while the
// object lives: a namespace whose first process has gone takes no new one. At its end the
// machine's /proc is back, and so is the namespace of the processes started after, such as the
// leak check's at the exit.
class OwnProcesses {
 public:
  OwnProcesses() {
    int ready[2], end[2];
    former_ = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (former_ < 0 || ::unshare(CLONE_NEWPID) != 0) return;
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(end, O_CLOEXEC) != 0) return;
    first_ = ::fork();
    if (first_ == 0) {
      ::close(ready[0]);
      ::close(end[1]);
      char byte = ::mount("proc", "/proc", "proc", 0, nullptr) == 0 ? 1 : 0;
      if (::write(ready[1], &byte, 1) == 1) readUntilEnd(end[0]);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(end[0]);
    end_ = end[1];
    char byte = 0;
    made_ = first_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
  }
  ~OwnProcesses() {
    if (made_) ::umount2("/proc", MNT_DETACH);
    if (former_ >= 0) ::setns(former_, CLONE_NEWPID);
    if (end_ >= 0) ::close(end_);
    if (first_ > 0) ::waitpid(first_, nullptr, 0);
    if (former_ >= 0) ::close(former_);
  }
  OwnProcesses(const OwnProcesses&) = delete;
  OwnProcesses& operator=(const OwnProcesses&) = delete;
  bool made() const { return made_; }

 private:
  int former_ = -1;  // the namespace of the test process's own
  pid_t first_ = -1;
  int end_ = -1;  // the first process ends when it reads the end of this pipe
  bool made_ = false;
};

// Users of no one else's tests: a member of the file's group, and its group.
constexpr uid_t member = 64901;
constexpr gid_t sharedGroup = 64900;

std::string unseenWriterLine(const std::string& name, const std::string& user) {
  return "lopline: " + name + ": no lease can be had on it here, and lopline may not look into a "
         "process of " + user + ", who may write to it: that program's next lines could be lost "
         "with the former file; a run as root with CAP_SYS_PTRACE sees every process\n";
}

std::string hiddenProcessesLine(const std::string& name) {
  return "lopline: " + name + ": no lease can be had on it here, and /proc hides other users' "
         "processes from this run (hidepid=), so a program that writes to it could not be seen; "
         "a run as root sees every process\n";
}

// The end of a run on app.log of ten lines, cut to its last four: refused with `errors` and
// nothing touched, or cut.
void expectRefused(const ProgramRun& run, const Path& directory, const std::string& original,
                   const std::string& errors) {
  EXPECT_EQ(run.output, banner + failureLine);
  EXPECT_EQ(run.errors, errors);
  EXPECT_EQ(run.status, 1);
  expectSameDisk(snapshot(directory), {{"app.log", original}});
}

void expectCut(const ProgramRun& run, const Path& directory) {
  EXPECT_EQ(run.output, tailOutput("app.log", "4", 6, {40, 100}));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  expectSameDisk(snapshot(directory), {{"app.log", numberedLines(7, 10)}});
}

// A plain user's run cannot look into another user's processes, nor into their own that the
// kernel keeps from view: where the user of such a process may write the file, it may hold the
// file open for writing, and the run refuses. Root's processes stay unseen: root may write any
// file, and a plain user's run would never cut.
struct UnseenCase {
  const char* title;
  mode_t bits;  // of nobody's file, of the group sharedGroup
  Holding holding;
  std::string named;  // the user the line names; empty: the cut goes on
};

void PrintTo(const UnseenCase& row, std::ostream* out) { *out << row.title; }

class UnseenProcessTest : public ::testing::TestWithParam<UnseenCase> {};

TEST_P(UnseenProcessTest, APlainUsersRunRefusesWhereAnUnseenProcessMayWrite) {
  const UnseenCase& row = GetParam();
  const std::string original = numberedLines(1, 10);
  WithoutLeases place(NoLease::fileSystemWithoutLeases, original, true);
  if (!place.skipped().empty()) GTEST_SKIP() << place.skipped();
  ASSERT_EQ(::chown(place.log().c_str(), nobody, sharedGroup), 0);
  ASSERT_EQ(::chmod(place.log().c_str(), row.bits), 0);
  OwnProcesses apart;
  if (!apart.made()) GTEST_SKIP() << "cannot make a PID namespace here";
  StayingProcess holder(place.log(), row.holding);
  ASSERT_TRUE(holder.held());

  ProgramRun run = runLopline(place.directory(), {"app.log", "4"}, {.inChild = place.limits()});
  if (row.named.empty()) {
    expectCut(run, place.directory());
  } else {
    expectRefused(run, place.directory(), original, unseenWriterLine("app.log", row.named));
  }
}

const Holding membersWriter{.user = member, .group = member, .groups = {sharedGroup}};

INSTANTIATE_TEST_SUITE_P(
    Unseen, UnseenProcessTest,
    ::testing::Values(
        UnseenCase{"aGroupMembersWriter", 0660, membersWriter, std::to_string(member)},
        // Whether it holds the file is not to be seen: any process of such a user stops the cut.
        UnseenCase{"anyProcessOfAGroupMember", 0660,
                   {.flags = -1, .user = member, .group = member, .groups = {sharedGroup}},
                   std::to_string(member)},
        UnseenCase{"anyProcessOfAnyoneWhereAllMayWrite", 0666,
                   {.flags = -1, .user = member, .group = member}, std::to_string(member)},
        UnseenCase{"theUsersOwnProcessKeptFromView", 0600,
                   {.flags = O_RDONLY, .user = nobody, .group = nobody, .dumpable = false},
                   "nobody"},
        UnseenCase{"aGroupMemberWhoMayOnlyRead", 0640,
                   {.flags = O_RDONLY, .user = member, .group = member, .groups = {sharedGroup}},
                   ""},
        UnseenCase{"aWriterOfRootsStaysUnseen", 0660, {.user = 0}, ""}),
    [](const auto& info) { return std::string(info.param.title); });

// A program may write to the file through a shared writable mapping after it closed the
// descriptor it mapped it by: /proc/PID/maps still shows the file.
struct MappingCase {
  const char* title;
  int flags;
  int protection;
  int mapping;
  bool refused;
  bool plainRunner = false;
};

void PrintTo(const MappingCase& row, std::ostream* out) { *out << row.title; }

class MappedFileTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MappedFileTest, AProcessThatMapsTheFileSharedAndWritableIsAWriter) {
  const MappingCase& row = GetParam();
  const std::string original = numberedLines(1, 10);
  WithoutLeases place(NoLease::fileSystemWithoutLeases, original, row.plainRunner);
  if (!place.skipped().empty()) GTEST_SKIP() << place.skipped();
  StayingProcess holder(place.log(), {.flags = row.flags,
                                      .protection = row.protection,
                                      .mapping = row.mapping,
                                      .user = nobody,
                                      .group = nobody});
  ASSERT_TRUE(holder.held());
  ProgramRun run = runLopline(place.directory(), {"app.log", "4"}, {.inChild = place.limits()});
  if (row.refused) {
    expectRefused(run, place.directory(), original, writtenElsewhereLine("app.log"));
  } else {
    expectCut(run, place.directory());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, MappedFileTest,
    ::testing::Values(
        MappingCase{"sharedWritable", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED, true},
        MappingCase{"sharedWriteOnly", O_RDWR, PROT_WRITE, MAP_SHARED, true},
        MappingCase{"plainUsersOwnSharedWritable", O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED,
                    true, true},
        // A private mapping's writes stay in the process; a read-only one writes nothing.
        MappingCase{"privateWritable", O_RDONLY, PROT_READ | PROT_WRITE, MAP_PRIVATE, false},
        MappingCase{"sharedReadOnly", O_RDONLY, PROT_READ, MAP_SHARED, false}),
    [](const auto& info) { return std::string(info.param.title); });

// A writer that maps the new file while a run with nothing to cut puts the former one back: the
// new file is kept, not erased under the mapping.
TEST(MappedFile, TheNewFileAProcessMapsIsKept) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const std::string original = numberedLines(1, 5);
  WithoutLeases place(NoLease::fileSystemWithoutLeases, original);
  if (!place.skipped().empty()) GTEST_SKIP() << place.skipped();
  std::optional<StayingProcess> mapper;
  bool done = false;
  // The second rename of the name is the one that puts the former file back.
  TracedRun traced = runHeld(
      place.directory(), {"app.log", "10"}, {"renameat2", SYS_renameat2, 2, "app.log"},
      [&] {
        mapper.emplace(place.log(), Holding{.flags = O_RDWR,
                                            .protection = PROT_READ | PROT_WRITE,
                                            .user = nobody,
                                            .group = nobody});
        return mapper->held();
      },
      done);
  ASSERT_TRUE(done) << listed(traced.calls);
  mapper.reset();
  EXPECT_EQ(traced.run.output, notNecessaryOutput("app.log") + failureLine);
  EXPECT_EQ(traced.run.status, 1);
  expectSameDisk(snapshot(place.directory()),
                 {{"app.log", original}, {"app.log.lopline-kept", ""}});
}

// A writer that opens the file after the search, before the move, still holds it when the cut
// is done: the run looks again before it erases the former file, puts the file back and refuses,
// and what the writer writes then lands in the file under its name.
class LateWriterTest : public ::testing::TestWithParam<NoLease> {};

TEST_P(LateWriterTest, AWriterThatOpensAfterTheSearchIsFoundBeforeTheErase) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const std::string original = numberedLines(1, 10);
  WithoutLeases place(GetParam(), original);
  if (!place.skipped().empty()) GTEST_SKIP() << place.skipped();
  int writer = -1;
  bool done = false;
  // Held as it moves the file aside, after the search.
  TracedRun traced = runHeld(
      place.directory(), {"app.log", "4"}, {"renameat2", SYS_renameat2, 1, "app.log"},
      [&] {
        writer = ::open(place.log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        return writer >= 0;
      },
      done, place.limits());
  ASSERT_TRUE(done) << listed(traced.calls);
  const std::string late = "written after the run\r\n";
  EXPECT_EQ(::write(writer, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  ::close(writer);
  EXPECT_EQ(traced.run.output, tailOutput("app.log", "4", 6, {40, 100}) + failureLine);
  EXPECT_EQ(traced.run.errors, writtenElsewhereLine("app.log"));
  EXPECT_EQ(traced.run.status, 1);
  expectSameDisk(snapshot(place.directory()), {{"app.log", original + late}});
}

INSTANTIATE_TEST_SUITE_P(Late, LateWriterTest,
                         ::testing::Values(NoLease::fileSystemWithoutLeases, NoLease::noCapability),
                         [](const auto& info) { return titleOf(info.param); });

// Where /proc hides other users' processes (hidepid=), a plain user's run cannot see who writes
// the file, and refuses; root's run sees every process and cuts. The /proc with hidepid=2 is
// mounted in the test's own mount namespace, over the machine's.
class HiddenProcessesTest : public ::testing::TestWithParam<bool> {};

TEST_P(HiddenProcessesTest, APlainUsersRunRefusesWhereProcHidesProcesses) {
  const bool plainRunner = GetParam();
  const std::string original = numberedLines(1, 10);
  WithoutLeases place(NoLease::fileSystemWithoutLeases, original, plainRunner);
  if (!place.skipped().empty()) GTEST_SKIP() << place.skipped();
  ScratchMount hidingProc("/proc", "proc", "hidepid=2");
  if (!hidingProc.mounted()) GTEST_SKIP() << "cannot mount a proc with hidepid=2 here";
  ProgramRun run = runLopline(place.directory(), {"app.log", "4"}, {.inChild = place.limits()});
  if (plainRunner) {
    expectRefused(run, place.directory(), original, hiddenProcessesLine("app.log"));
  } else {
    expectCut(run, place.directory());
  }
}

INSTANTIATE_TEST_SUITE_P(Hidepid, HiddenProcessesTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "plainUser" : "root");
                         });

}  // namespace
}  // namespace lopline::testing
