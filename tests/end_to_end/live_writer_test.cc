// Another program writes to the file being cut, the way a logger does: through a descriptor it
// keeps, or by opening the file's name for each line, or by cutting it short. No line of
// either is ever lost: the run refuses a file held open for writing, and when one of the two
// files changes behind it, it stops, puts the former file back and keeps a new file written to. And what the former file's access control list and
// extended attributes allowed, the new file allows too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

std::string writerLine(int n) { return "writer " + std::to_string(n) + "\r\n"; }

// Appends lines `from` to `to` as a logger that opens the file by name for each line does.
bool appendByName(const Path& path, int from, int to) {
  for (int n = from; n <= to; ++n) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    std::string line = writerLine(n);
    bool written = fd >= 0 && ::write(fd, line.data(), line.size()) ==
                                  static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    if (!written) return false;
  }
  return true;
}

// Every line the writer wrote lies whole in one of the files of `directory`.
void expectEveryWriterLineOnDisk(const Path& directory, int lines) {
  std::string everything;
  for (const auto& [name, bytes] : snapshot(directory)) everything += bytes;
  for (int n = 1; n <= lines; ++n) {
    EXPECT_NE(everything.find(writerLine(n)), std::string::npos) << "lost " << writerLine(n);
  }
  EXPECT_EQ(everything.find('\0'), std::string::npos) << "a hole of NUL bytes";
}

// A logger that keeps its own descriptor open: the run would erase the file it writes to.
TEST(LiveWriter, AFileHeldOpenForWritingIsRefusedAndEveryLineStays) {
  ScratchDirectory directory;
  const std::string original = numberedLines(1, 2000);
  writeFile(directory / "app.log", original);
  int logger = ::open((directory / "app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(logger, 0);
  for (std::vector<std::string> mode : {std::vector<std::string>{}, {"1"}}) {
    std::vector<std::string> arguments{"app.log", "100"};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    ProgramRun run = runLopline(directory.path(), arguments);
    EXPECT_EQ(run.output, banner + failureLine);
    EXPECT_EQ(run.errors, writtenElsewhereLine("app.log"));
    EXPECT_EQ(run.status, 1);
  }
  std::string late = writerLine(1);
  ASSERT_EQ(::write(logger, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  ::close(logger);
  expectSameDisk(snapshot(directory.path()), {{"app.log", original + late}});
}

struct WriterCase {
  const char* title;
  std::vector<std::string> arguments;  // after the file name
  Hold hold;
  std::function<bool(const Path& directory)> deed;  // done while the run is held
  std::function<DiskSnapshot(const std::string& original)> disk;
  int writerLines;  // lines of the writer's that must be on disk
};

void PrintTo(const WriterCase& row, std::ostream* out) { *out << row.title; }

class LiveWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(LiveWriterTest, StopsWithBothFilesKeptAndNothingLost) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const WriterCase& row = GetParam();
  ScratchDirectory directory;
  // 400 lines of 1000 bytes: the new file takes several blocks.
  const std::string original = wideLines(1, 400, 1000);
  writeFile(directory / "app.log", original);
  std::vector<std::string> arguments{"app.log"};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  bool done = false;
  // A logger meets the run's new file under the name only where the run renames the former
  // file aside; where the file keeps its name, the logger's lines follow the kept ones.
  TracedRun traced = runHeld(directory.path(), arguments, row.hold,
                             [&] { return row.deed(directory.path()); }, done, {}, renamedOrder());
  ASSERT_TRUE(done) << listed(traced.calls);
  EXPECT_TRUE(traced.run.output.ends_with(failureLine)) << traced.run.output;
  EXPECT_EQ(traced.run.status, 1);
  if (row.disk) expectSameDisk(snapshot(directory.path()), row.disk(original));
  expectEveryWriterLineOnDisk(directory.path(), row.writerLines);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, LiveWriterTest,
    ::testing::Values(
        // A logger that opens the name for each line writes into the new file while the run
        // copies into it: the run's own writes go after the logger's, and it stops before the
        // former file is erased.
        WriterCase{.title = "loggerOpeningTheNameInHeadMode",
                   .arguments = {"300", "1"},
                   .hold = {"write", SYS_write, 2, "app.log"},
                   .deed = [](const Path& d) { return appendByName(d / "app.log", 1, 50); },
                   .writerLines = 50},
        WriterCase{.title = "loggerOpeningTheNameInTailMode",
                   .arguments = {"300"},
                   .hold = {"write", SYS_write, 2, "app.log"},
                   .deed = [](const Path& d) { return appendByName(d / "app.log", 1, 50); },
                   .writerLines = 50},
        // The new file of a run that finds nothing to cut is about to be erased: the former file
        // goes back, and the new one, which the logger wrote to, is kept aside.
        WriterCase{.title = "loggerOpeningTheNameWhenNotNecessary",
                   .arguments = {"500"},
                   .hold = {"lseek", SYS_lseek, 1, ""},
                   .deed = [](const Path& d) { return appendByName(d / "app.log", 1, 50); },
                   .disk =
                       [](const std::string& original) {
                         std::string lines;
                         for (int n = 1; n <= 50; ++n) lines += writerLine(n);
                         return DiskSnapshot{{"app.log", original},
                                             {"app.log.lopline-kept", lines}};
                       },
                   .writerLines = 50},
        // `: > app.log` while the kept lines are written: no hole of NUL bytes, no run that
        // says it finished.
        WriterCase{.title = "newFileEmptiedWhileCopying",
                   .arguments = {"300"},
                   .hold = {"write", SYS_write, 2, "app.log"},
                   .deed = [](const Path& d) { return ::truncate((d / "app.log").c_str(), 0) == 0; },
                   .writerLines = 0},
        // The former file cut short before the second pass: it goes back as it was left.
        WriterCase{.title = "formerFileCutShortBeforeTheCopy",
                   .arguments = {"300"},
                   .hold = {"lseek", SYS_lseek, 1, ""},
                   .deed =
                       [](const Path& d) {
                         return ::truncate((d / temporaryName).c_str(), 5000) == 0;
                       },
                   .disk =
                       [](const std::string& original) {
                         return DiskSnapshot{{"app.log", original.substr(0, 5000)}};
                       },
                   .writerLines = 0}),
    [](const auto& info) { return std::string(info.param.title); });

std::string userAttribute(const Path& path) {
  char value[64];
  ssize_t got = ::getxattr(path.c_str(), "user.origin", value, sizeof value);
  return got < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(got));
}

// A log that one more user may read through its access control list, with an attribute of the
// user's: after a cut in either mode, or none, the entry and the attribute are still there, and
// the bits are exactly as before.
TEST(Attributes, TheAccessControlListAndUserAttributesAreKept) {
  ScratchDirectory directory;
  Path log = directory / "app.log";
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"app.log", "4"}, {"app.log", "4", "1"}, {"app.log", "50"}}) {
    SCOPED_TRACE(arguments.size() == 3 ? "head" : arguments[1] == "4" ? "tail" : "not necessary");
    writeFile(log, numberedLines(1, 10));
    ::chmod(log.c_str(), 02640);
    if (std::system(("setfacl -m u:nobody:r '" + log.string() + "' 2>/dev/null").c_str()) != 0 ||
        ::setxattr(log.c_str(), "user.origin", "server 7", 8, 0) != 0) {
      GTEST_SKIP() << "no access control lists or user attributes on " << directory.path();
    }
    std::string acl = accessControlListOf(log);
    ASSERT_NE(acl.find("user:nobody:r--"), std::string::npos) << acl;
    ProgramRun run = runLopline(directory.path(), arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(accessControlListOf(log), acl);
    EXPECT_EQ(userAttribute(log), "server 7");
    EXPECT_EQ(statOf(log).st_mode & 07777, 02640u);
    std::filesystem::remove(log);
  }
}

// A plain user cuts their own file that carries an attribute they may not set (a trusted. one,
// set by root): the attribute stays behind, and the cut goes on.
TEST(Attributes, AnAttributeThePlainUserMayNotSetDoesNotStopTheCut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set a trusted. attribute";
  ScratchDirectory directory;
  ::chmod(directory.path().c_str(), 0777);
  Path log = directory / "app.log";
  writeFile(log, numberedLines(1, 10));
  ::chown(log.c_str(), nobody, nobody);
  if (::setxattr(log.c_str(), "trusted.mark", "root's", 6, 0) != 0 ||
      ::setxattr(log.c_str(), "user.origin", "server 7", 8, 0) != 0) {
    GTEST_SKIP() << "no trusted. or user. attributes on " << directory.path();
  }
  ProgramRun run = runLopline(directory.path(), {"app.log", "3"}, asNobody());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(log), numberedLines(8, 10));
  EXPECT_EQ(userAttribute(log), "server 7");
  char value[16];
  EXPECT_LT(::getxattr(log.c_str(), "trusted.mark", value, sizeof value), 0);
}

}  // namespace
}  // namespace lopline::testing
