// What the program asks of the kernel, seen through strace: the order in which the new file is
// made durable and the former one erased, the size of its reads and writes, and the runtime
// error report that no output can take. Skipped where strace is missing or cannot trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

class DurabilityTest : public ::testing::TestWithParam<bool> {
 protected:
  // A cut of a five-line file of bits 0640 to its last or, in head mode, first two lines, traced
  // at `calls`.
  TracedRun cutTraced(const std::string& calls, const TraceOptions& trace = {}) {
    writeFile(directory_ / "log.txt", numberedLines(1, 5));
    EXPECT_EQ(::chmod((directory_ / "log.txt").c_str(), 0640), 0);
    std::vector<std::string> arguments{"log.txt", "2"};
    if (GetParam()) arguments.push_back("1");
    return runTraced(directory_.path(), arguments, calls, trace);
  }

  ScratchDirectory directory_;
};

// The new file is created exclusively, with no more permission than the former file had, and
// reaches stable storage before the only other copy of the lines is erased.
TEST_P(DurabilityTest, NewFileIsSyncedBeforeTheFormerOneIsErased) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  bool head = GetParam();
  const ScratchDirectory& directory = directory_;
  TracedRun traced = cutTraced("openat,fsync,fdatasync,unlink,unlinkat,rename,renameat,renameat2",
                               {.straceOptions = renamedOrder()});
  ASSERT_EQ(traced.run.status, 0) << listed(traced.calls);
  EXPECT_EQ(snapshot(directory.path()),
            (DiskSnapshot{{"log.txt", head ? numberedLines(1, 2) : numberedLines(4, 5)}}));

  const auto& calls = traced.calls;
  std::size_t movedAside = findCall(calls, {"rename", "\"log.txt\"", "\"" + temporaryName + "\""});
  std::size_t created = findCall(calls, {"openat(", "\"log.txt\"", "O_CREAT"}, movedAside);
  ASSERT_LT(created, calls.size()) << listed(calls);
  EXPECT_NE(calls[created].find("O_EXCL"), std::string::npos) << calls[created];
  std::string mode = lastArgumentOf(calls[created]);
  ASSERT_EQ(mode.rfind("0", 0), 0u) << calls[created];
  EXPECT_EQ(std::stoul(mode, nullptr, 8) & ~0640ul, 0u) << "created with " << mode;

  std::string target = std::to_string(resultOf(calls[created]));
  std::size_t synced = std::min(findCall(calls, {"fsync(" + target + ")", "= 0"}, created),
                                findCall(calls, {"fdatasync(" + target + ")", "= 0"}, created));
  std::size_t erased = findCall(calls, {"unlink", "\"" + temporaryName + "\"", "= 0"});
  EXPECT_LT(synced, calls.size()) << "the new file is never synced\n" << listed(calls);
  EXPECT_LT(erased, calls.size()) << "the temporary file is never erased\n" << listed(calls);
  EXPECT_LT(synced, erased) << listed(calls);

  // So is the new file's name, in its directory: the one descriptor of it that every name of
  // the run went through, opened for reading from the place the path led to.
  std::size_t directoryOpened = findCall(calls, {"openat(", "\".\"", "O_DIRECTORY"});
  ASSERT_LT(directoryOpened, movedAside) << listed(calls);
  std::string directoryHandle = std::to_string(resultOf(calls[directoryOpened]));
  EXPECT_EQ(calls[movedAside].rfind("renameat2(" + directoryHandle + ", ", 0), 0u)
      << calls[movedAside];
  EXPECT_EQ(calls[created].rfind("openat(" + directoryHandle + ", ", 0), 0u) << calls[created];
  EXPECT_NE(calls[erased].find("unlinkat(" + directoryHandle + ", "), std::string::npos)
      << calls[erased];
  std::size_t directorySynced =
      findCall(calls, {"fsync(" + directoryHandle + ")", "= 0"}, synced);
  EXPECT_LT(directorySynced, erased) << listed(calls);
}

// Started without standard input and standard error (<&- 2>&-): the run's own descriptors still
// lie above 2, and what it shows and writes is what it always is.
TEST(StandardDescriptors, NoFileOfTheRunTakesAClosedOne) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  ScratchDirectory directory;
  writeFile(directory / "log.txt", numberedLines(1, 5));
  // The shell closes them for the program alone; strace keeps its own.
  TraceOptions trace{.runThrough = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- 2>&-"}};
  TracedRun traced = runTraced(directory.path(), {"log.txt", "2"}, "openat,close", trace);
  EXPECT_EQ(traced.run.status, 0);
  EXPECT_EQ(traced.run.output, tailOutput("log.txt", "2", 3, {40, 100}));
  EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", numberedLines(4, 5)}}));
  std::size_t opened = findCall(traced.calls, {"openat(", "\"log.txt\""});
  ASSERT_LT(opened, traced.calls.size()) << listed(traced.calls);
  std::size_t first = findCall(traced.calls, {"openat(AT_FDCWD, \".\""});
  for (std::size_t at = first; at < traced.calls.size(); ++at) {
    if (traced.calls[at].find("openat(") == std::string::npos) continue;
    EXPECT_GT(resultOf(traced.calls[at]), 2) << traced.calls[at];
  }
}

// A file in a directory below the current one: the directory synced is the one that holds it,
// found one name at a time and then opened for reading.
TEST(Durability, TheDirectoryThatHoldsTheFileIsSynced) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  ScratchDirectory directory;
  std::filesystem::create_directories(directory / "sub/dir");
  writeFile(directory / "sub/dir/f.txt", numberedLines(1, 5));
  TracedRun traced =
      runTraced(directory.path(), {"sub/dir/f.txt", "2"}, "openat,fsync,unlinkat");
  ASSERT_EQ(traced.run.status, 0) << listed(traced.calls);
  const auto& calls = traced.calls;
  std::size_t sub = findCall(calls, {"\"sub\"", "O_PATH"});
  std::size_t dir = findCall(calls, {"\"dir\"", "O_PATH"}, sub);
  std::size_t opened = findCall(calls, {"\".\"", "O_DIRECTORY"}, dir);
  ASSERT_LT(opened, calls.size()) << listed(calls);
  std::string handle = std::to_string(resultOf(calls[opened]));
  std::size_t erased = findCall(calls, {"unlinkat(" + handle + ", \"" + temporaryName + "\""});
  EXPECT_LT(findCall(calls, {"fsync(" + handle + ")", "= 0"}), erased) << listed(calls);
  EXPECT_LT(erased, calls.size()) << listed(calls);
  EXPECT_EQ(snapshot(directory / "sub/dir"), (DiskSnapshot{{"f.txt", numberedLines(4, 5)}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, DurabilityTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "head" : "tail"; });

// Where the file keeps its name: the new file is made without a name, readable and writable by
// its owner alone, reaches stable storage before it gets a name, and the exchange of the names
// does before the former file is erased. Every name goes through the directory's descriptor.
TEST_P(DurabilityTest, TheFileKeepsItsNameUntilTheNewOneIsOnDisk) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  bool head = GetParam();
  const ScratchDirectory& directory = directory_;
  TracedRun traced = cutTraced("openat,fsync,linkat,unlinkat,renameat2");
  ASSERT_EQ(traced.run.status, 0) << listed(traced.calls);
  EXPECT_EQ(snapshot(directory.path()),
            (DiskSnapshot{{"log.txt", head ? numberedLines(1, 2) : numberedLines(4, 5)}}));

  const auto& calls = traced.calls;
  std::size_t directoryOpened = findCall(calls, {"openat(", "\".\"", "O_DIRECTORY"});
  ASSERT_LT(directoryOpened, calls.size()) << listed(calls);
  const std::string directoryHandle = std::to_string(resultOf(calls[directoryOpened]));
  std::size_t created = findCall(calls, {"openat(" + directoryHandle + ", \".\"", "O_TMPFILE"});
  ASSERT_LT(created, calls.size()) << listed(calls);
  EXPECT_NE(lastArgumentOf(calls[created]).find("0600"), std::string::npos) << calls[created];
  std::size_t linkedAside = findCall(calls, {"linkat(", temporaryName, "AT_EMPTY_PATH"});
  const std::string target = std::to_string(resultOf(calls[created]));
  std::size_t synced = findCall(calls, {"fsync(" + target + ")", "= 0"}, created);
  std::size_t named = findCall(calls, {"linkat(", exchangeName, "= 0"}, synced);
  std::size_t exchanged =
      findCall(calls, {"renameat2(" + directoryHandle + ", \"" + exchangeName + "\"",
                       "RENAME_EXCHANGE", "= 0"}, named);
  std::size_t directorySynced = findCall(calls, {"fsync(" + directoryHandle + ")", "= 0"}, exchanged);
  std::size_t erased =
      findCall(calls, {"unlinkat(" + directoryHandle + ", \"" + temporaryName + "\"", "= 0"});
  EXPECT_LT(linkedAside, synced) << listed(calls);
  EXPECT_LT(synced, named) << listed(calls);
  EXPECT_LT(named, exchanged) << listed(calls);
  EXPECT_LT(exchanged, directorySynced) << listed(calls);
  EXPECT_LT(directorySynced, erased) << listed(calls);
  EXPECT_LT(erased, calls.size()) << listed(calls);
}

class BlockSizeTest : public ::testing::TestWithParam<bool> {};

// A megabyte is read and written in large blocks, not in the 128 bytes of the console's stream.
TEST_P(BlockSizeTest, FileIsReadAndWrittenInLargeBlocks) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  bool head = GetParam();
  ScratchDirectory directory;
  writeFile(directory / "log.txt", wideLines(1, 1000, 1000));
  std::vector<std::string> arguments{"log.txt", "500"};
  if (head) arguments.push_back("1");
  TracedRun traced =
      runTraced(directory.path(), arguments, "openat,read,write", {.straceOptions = {"-s", "0"}});
  ASSERT_EQ(traced.run.status, 0) << listed(traced.calls);
  expectSameDisk(snapshot(directory.path()),
                 {{"log.txt", head ? wideLines(1, 500, 1000) : wideLines(501, 1000, 1000)}});

  long source = -1, target = -1;
  std::vector<unsigned long> reads, writes;
  for (const std::string& call : traced.calls) {
    if (call.find("openat(") != std::string::npos && resultOf(call) >= 0) {
      // The new file is made without a name where the file keeps its own.
      if (call.find("O_TMPFILE") != std::string::npos) {
        target = resultOf(call);
        continue;
      }
      if (call.find("\"log.txt\"") == std::string::npos) continue;
      (call.find("O_CREAT") == std::string::npos ? source : target) = resultOf(call);
      continue;
    }
    auto [name, fd] = callAndFirstArgument(call);
    if (name == "read" && fd == source) reads.push_back(std::stoul(lastArgumentOf(call)));
    if (name == "write" && fd == target) writes.push_back(std::stoul(lastArgumentOf(call)));
  }
  ASSERT_FALSE(reads.empty()) << listed(traced.calls);
  ASSERT_FALSE(writes.empty()) << listed(traced.calls);
  for (unsigned long size : reads) EXPECT_GE(size, 4096u);
  for (std::size_t at = 0; at + 1 < writes.size(); ++at) EXPECT_GE(writes[at], 4096u);
  EXPECT_LE(reads.size(), 2 * (1000 * 1000 / 4096) + 4);
  EXPECT_LE(writes.size(), 500 * 1000 / 4096 + 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockSizeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "head" : "tail"; });

// The bytes that writes to standard output were asked to write, one entry per call, with the
// result of each; strace shows every byte as \xHH (-xx).
struct OutputWrite {
  std::string bytes;
  long result;
};

std::vector<OutputWrite> outputWrites(const std::vector<std::string>& calls) {
  std::vector<OutputWrite> writes;
  const std::string opening = "write(1, \"";
  for (const std::string& call : calls) {
    std::size_t start = call.find(opening);
    if (start == std::string::npos) continue;
    std::size_t at = start + opening.size();
    std::string bytes;
    while (at + 3 < call.size() && call.compare(at, 2, "\\x") == 0) {
      bytes += static_cast<char>(std::stoi(call.substr(at + 2, 2), nullptr, 16));
      at += 4;
    }
    writes.push_back({bytes, resultOf(call)});
  }
  return writes;
}

std::vector<OutputWrite> oneByteEach(const std::string& text, long result) {
  std::vector<OutputWrite> writes;
  for (char byte : text) writes.push_back({std::string(1, byte), result});
  return writes;
}

bool operator==(const OutputWrite& a, const OutputWrite& b) {
  return a.bytes == b.bytes && a.result == b.result;
}

void PrintTo(const OutputWrite& write, std::ostream* out) {
  *out << ::testing::PrintToString(write.bytes) << " = " << write.result;
}

// On a full device the banner's first line fails, then the failure message, and the runtime
// error report is tried once, a byte per write, with the failure number of the message's write.
TEST(RuntimeErrorReport, IsTriedByteByByteWhenTheFailureMessageCannotBeWritten) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  for (std::vector<std::string> arguments : {std::vector<std::string>{}, {"log.txt", "2"}}) {
    SCOPED_TRACE(arguments.size());
    ScratchDirectory directory;
    writeFile(directory / "log.txt", numberedLines(1, 5));
    TracedRun traced =
        runTraced(directory.path(), arguments, "write", {.straceOptions = {"-xx", "-s", "4096"}, .outputPath = "/dev/full"});
    EXPECT_EQ(traced.run.status, 39);
    std::vector<OutputWrite> expected{{"\r\n", -1}, {failureLine, -1}};
    for (const OutputWrite& write : oneByteEach(runtimeErrorReport(39), -1)) {
      expected.push_back(write);
    }
    EXPECT_EQ(outputWrites(traced.calls), expected);
    EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", numberedLines(1, 5)}}));
  }
}

// A redirected output that cannot grow past 80 bytes: the block that the failure message fills
// comes up short, and the report follows with status 101, in vain. The failure comes while the
// "Analyzing" status shows: going back to the start for the second pass (the first lseek; the
// file is wider than one block, which is read again rather than kept).
TEST(RuntimeErrorReport, FollowsABlockCutShortByTheFailureMessage) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  ScratchDirectory directory;
  const std::string original = wideLines(1, 5, 30000);
  writeFile(directory / "d", original);
  TraceOptions trace{.straceOptions = {"-xx", "-s", "4096", "-e", "inject=lseek:error=EIO:when=1"},
                     .limits = [] {
                       ::signal(SIGXFSZ, SIG_IGN);
                       struct rlimit limit {
                         80, 80
                       };
                       ::setrlimit(RLIMIT_FSIZE, &limit);
                     }};
  TracedRun traced = runTraced(directory.path(), {"d", "2"}, "write,lseek", trace);
  EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"d", original}}));
  EXPECT_EQ(traced.run.status, 101);
  EXPECT_EQ(traced.run.output, (banner + analyzing("d") + failureLine).substr(0, 80));
  std::vector<OutputWrite> expected{{(banner + analyzing("d") + failureLine).substr(0, 128), 80}};
  for (const OutputWrite& write : oneByteEach(runtimeErrorReport(101), -1)) {
    expected.push_back(write);
  }
  EXPECT_EQ(outputWrites(traced.calls), expected);
}

}  // namespace
}  // namespace lopline::testing
