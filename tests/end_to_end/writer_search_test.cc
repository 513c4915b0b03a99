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
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

// A ramfs mounted at `place` while the object it gives lives: it grants no lease, even with no other
// opener (EINVAL).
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

}  // namespace
}  // namespace lopline::testing
