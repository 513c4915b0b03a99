// The former file changed under a run by someone who did not hold it open when the run looked
// for writers: grown, cut short, or written over with its time of change set back, while the
// run is held at a chosen call. Both passes read the bytes that lay there at the open and no
// more, and the former file is erased only when its size and times are as the run left them;
// otherwise the run fails and puts the former file back, with every byte written to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

const std::string changedLine =
    "lopline: app.log: another program wrote to it or cut it short during the run\n";

using Path = std::filesystem::path;

const std::string appended = "appended 1\r\nappended 2\r\nappended 3\r\n";

// Lines of 64 bytes, 512 KiB in all: the count reads them in several blocks.
const std::string original = wideLines(1, 8192, 64);

bool appendTo(const Path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  bool written =
      fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return fd >= 0 && ::close(fd) == 0 && written;
}

// Writes `bytes` at `offset` of the file and then sets its times back to `times` (its access
// and modification times as stat gave them): only the time of the last status change, which
// nobody can set, tells that it was written.
bool writeAtWithTimesSetBack(const Path& path, std::uint64_t offset, const std::string& bytes,
                             const struct stat& times) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool written = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                                static_cast<ssize_t>(bytes.size());
  if (fd >= 0 && ::close(fd) != 0) written = false;
  struct timespec setBack[2] = {times.st_atim, times.st_mtim};
  return written && ::utimensat(AT_FDCWD, path.c_str(), setBack, 0) == 0;
}

class ChangedDuringRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
    writeFile(log_, original);
  }

  // What a run with `arguments` makes of the file when nobody disturbs it: its output, and
  // in `kept` what it leaves under the name.
  static ProgramRun undisturbed(const std::vector<std::string>& arguments, std::string& kept) {
    ScratchDirectory directory;
    writeFile(directory / "app.log", original);
    ProgramRun run = runLopline(directory.path(), arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    kept = readFile(directory / "app.log");
    return run;
  }

  // Runs held at each of `points` in turn; all deeds must have been done.
  TracedRun runDisturbed(const std::vector<std::string>& arguments,
                         const std::vector<HeldDeed>& points) {
    int done = 0;
    TracedRun traced = runHeldAt(directory_.path(), arguments, points, done);
    EXPECT_EQ(done, static_cast<int>(points.size())) << listed(traced.calls);
    return traced;
  }

  ScratchDirectory directory_;
  Path log_ = directory_ / "app.log";
  Path former_ = directory_ / temporaryName;
};

// Between the new file's last write and the erase of the former file, its first line is
// written over with bytes of the same length and its times are set back: its size and
// modification time are as at the open. The run stops in either mode and puts the former file,
// written over, back under its name.
TEST_F(ChangedDuringRunTest, WrittenOverWithItsTimesSetBack) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"app.log", "5"}, {"app.log", "5", "1"}}) {
    SCOPED_TRACE(arguments.size() == 3 ? "head" : "tail");
    std::filesystem::remove(former_);
    writeFile(log_, original);
    std::string kept;
    ProgramRun expected = undisturbed(arguments, kept);
    const std::string overwritten = "ONE" + original.substr(3);
    TracedRun traced = runDisturbed(arguments, {{{"fsync", SYS_fsync, 1, ""}, [&](pid_t) {
                                                   return writeAtWithTimesSetBack(former_, 0, "ONE",
                                                                                  statOf(former_));
                                                 }}});
    EXPECT_EQ(traced.run.output, expected.output + failureLine);
    EXPECT_EQ(traced.run.errors, changedLine);
    EXPECT_EQ(traced.run.status, 1);
    expectSameDisk(snapshot(directory_.path()), {{"app.log", overwritten}});
  }
}

// Read meanwhile, which changes its time of last access alone: the cut finishes.
TEST_F(ChangedDuringRunTest, MerelyReadMeanwhile) {
  std::string kept;
  ProgramRun expected = undisturbed({"app.log", "5"}, kept);
  TracedRun traced = runDisturbed(
      {"app.log", "5"},
      {{{"fsync", SYS_fsync, 1, ""}, [&](pid_t) { return readFile(former_) == original; }}});
  EXPECT_EQ(traced.run.output, expected.output);
  EXPECT_EQ(traced.run.errors, "");
  EXPECT_EQ(traced.run.status, 0);
  expectSameDisk(snapshot(directory_.path()), {{"app.log", kept}});
}

// Lines appended while the count reads its second block, or after the count before the copy:
// both passes stop where the file ended at the open, so that the kept lines are the last of the
// file as it was then. Where the file keeps its name, the appended lines follow the kept ones,
// as a log's writer means them to; where it is renamed aside, the run stops and puts the former
// file, with the appended lines, back.
TEST_F(ChangedDuringRunTest, GrownDuringEitherPass) {
  std::string kept;
  ProgramRun expected = undisturbed({"app.log", "5"}, kept);
  for (bool keepsName : {true, false}) {
    const std::string onName = keepsName ? "app.log" : temporaryName;
    const Path formerFile = keepsName ? log_ : former_;  // where a writer that opened it writes
    for (const Hold& hold : {Hold{"read", SYS_read, 2, onName}, Hold{"lseek", SYS_lseek, 1, onName}}) {
      SCOPED_TRACE(std::string(hold.call == "read" ? "during the count" : "between the passes") +
                   (keepsName ? ", keeping its name" : ", renamed aside"));
      std::filesystem::remove(former_);
      writeFile(log_, original);
      int done = 0;
      TracedRun traced = runHeldAt(directory_.path(), {"app.log", "5"},
                                   {{hold, [&](pid_t) { return appendTo(formerFile, appended); }}}, done,
                                   std::chrono::seconds(1), {},
                                   keepsName ? std::vector<std::string>{} : renamedOrder());
      EXPECT_EQ(done, 1) << listed(traced.calls);
      if (keepsName) {
        EXPECT_EQ(traced.run.output, expected.output);
        EXPECT_EQ(traced.run.errors, "");
        EXPECT_EQ(traced.run.status, 0);
        expectSameDisk(snapshot(directory_.path()), {{"app.log", kept + appended}});
      } else {
        EXPECT_EQ(traced.run.output, expected.output + failureLine);
        EXPECT_EQ(traced.run.errors, changedLine);
        EXPECT_EQ(traced.run.status, 1);
        expectSameDisk(snapshot(directory_.path()), {{"app.log", original + appended}});
      }
    }
  }
}

// Cut short to its first block while the count reads its second, and made whole again with its
// times set back before the copy: had the count taken the early end for the end of the file, it
// would have kept lines from the middle of the file and erased it. The early end fails the run
// at the count, before anything is copied, so that nothing makes it whole again. Renamed aside:
// where the file keeps its name, the read lease holds the truncate back until the run answers.
TEST_F(ChangedDuringRunTest, CutShortDuringTheCount) {
  constexpr std::size_t firstBlock = 128 * 1024;
  struct stat times {};
  int done = 0;
  TracedRun traced = runHeldAt(directory_.path(), {"app.log", "5"},
                               {{{"read", SYS_read, 2, temporaryName},
                                 [&](pid_t) {
                                   times = statOf(former_);
                                   return ::truncate(former_.c_str(), firstBlock) == 0;
                                 }},
                                {{"lseek", SYS_lseek, 1, temporaryName},
                                 [&](pid_t) {
                                   return writeAtWithTimesSetBack(
                                       former_, firstBlock, original.substr(firstBlock), times);
                                 }}},
                               done, std::chrono::seconds(1), {}, renamedOrder());
  EXPECT_EQ(done, 1) << "the run went on past the early end\n" << listed(traced.calls);
  EXPECT_EQ(traced.run.output, banner + analyzing("app.log") + failureLine);
  EXPECT_EQ(traced.run.errors, changedLine);
  EXPECT_EQ(traced.run.status, 1);
  expectSameDisk(snapshot(directory_.path()), {{"app.log", original.substr(0, firstBlock)}});
}

// Where the file keeps its name, cut short after the copy: what the run last saw of it is gone,
// so the run stops, and the file stays as the truncate left it.
TEST_F(ChangedDuringRunTest, CutShortWhileKeepingItsName) {
  constexpr std::size_t firstBlock = 128 * 1024;
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"app.log", "5"}, {"app.log", "5", "1"}}) {
    SCOPED_TRACE(arguments.size() == 3 ? "head" : "tail");
    std::filesystem::remove(former_);
    writeFile(log_, original);
    std::string kept;
    ProgramRun expected = undisturbed(arguments, kept);
    TracedRun traced = runDisturbed(arguments, {{{"fsync", SYS_fsync, 1, ""}, [&](pid_t) {
                                                   return ::truncate(log_.c_str(), firstBlock) == 0;
                                                 }}});
    EXPECT_EQ(traced.run.output, expected.output + failureLine);
    EXPECT_EQ(traced.run.errors, changedLine);
    EXPECT_EQ(traced.run.status, 1);
    expectSameDisk(snapshot(directory_.path()), {{"app.log", original.substr(0, firstBlock)}});
  }
}

}  // namespace
}  // namespace lopline::testing
