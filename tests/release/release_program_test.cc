// The program as it ships, built without the sanitizers: the memory it holds whatever the file,
// and what it does when memory runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

constexpr long memoryBoundKiB = 8 * 1024;

struct MeasuredRun {
  int status = -1;
  long peakMemoryKiB = 0;  // the most the program held at once: its maximum resident set
};

// Runs the program in `directory` under measure_run, which forks it from a process of its own:
// the peak the kernel reports for a child starts from what its parent held, and this test
// process holds far more than the program.
MeasuredRun measureRun(const Path& directory, const std::vector<std::string>& arguments) {
  ScratchDirectory reports;
  Path report = reports / "report";
  ProgramRun run = runLopline(directory, arguments,
                              {.launcher = {LOPLINE_MEASURE_RUN, report.string()}});
  MeasuredRun measured;
  double seconds = 0;
  std::istringstream(readFile(report)) >> seconds >> measured.peakMemoryKiB >> measured.status;
  if (run.status != 0) measured.status = -1;
  return measured;
}

// Writes `count` copies of `pattern` to `path`, a megabyte at a time.
void writeRepeated(const Path& path, const std::string& pattern, std::size_t count,
                   const std::string& tail = "") {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::string block;
  std::size_t perBlock = std::max<std::size_t>(1, (1 << 20) / pattern.size());
  for (std::size_t i = 0; i < perBlock; ++i) block += pattern;
  for (std::size_t left = count; left > 0;) {
    std::size_t copies = std::min(left, perBlock);
    ASSERT_EQ(std::fwrite(block.data(), pattern.size(), copies, file), copies);
    left -= copies;
  }
  ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), file), tail.size());
  ASSERT_EQ(std::fclose(file), 0);
}

struct MemoryCase {
  const char* title;
  std::vector<std::string> arguments;  // after the file name
};

void PrintTo(const MemoryCase& row, std::ostream* out) { *out << row.title; }

class LongLineMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

// One line of 64 MiB streams through: it is never held whole.
TEST_P(LongLineMemoryTest, StaysUnderTheBound) {
  ScratchDirectory directory;
  writeRepeated(directory / "long.log", std::string(4096, 'x'), 64 * 256, "\r\nlast\r\n");
  std::vector<std::string> arguments{"long.log"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  MeasuredRun run = measureRun(directory.path(), arguments);
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.peakMemoryKiB, memoryBoundKiB);
  EXPECT_EQ(std::filesystem::file_size(directory / "long.log"),
            arguments.size() == 3 ? 64u << 20 | 2 : 6u);
}

INSTANTIATE_TEST_SUITE_P(Modes, LongLineMemoryTest,
                         ::testing::Values(MemoryCase{"keepingTheLongLine", {"1", "1"}},
                                           MemoryCase{"droppingTheLongLine", {"1"}}),
                         [](const auto& info) { return std::string(info.param.title); });

// A file of 1 GiB in lines of 100 bytes, the last 1000 or the first 1000 kept.
TEST(GigabyteMemory, StaysUnderTheBoundInBothModes) {
  ScratchDirectory directory;
  constexpr std::uintmax_t needed = (1ULL << 30) + (512ULL << 20);
  if (std::filesystem::space(directory.path()).available < needed) {
    GTEST_SKIP() << "needs 1.5 GiB free in " << directory.path();
  }
  const std::string line = std::string(98, 'y') + "\r\n";
  for (std::vector<std::string> mode : {std::vector<std::string>{}, {"1"}}) {
    writeRepeated(directory / "big.log", line, (1ULL << 30) / line.size());
    std::vector<std::string> arguments{"big.log", "1000"};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    MeasuredRun run = measureRun(directory.path(), arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.peakMemoryKiB, memoryBoundKiB) << (mode.empty() ? "tail" : "head");
    EXPECT_EQ(std::filesystem::file_size(directory / "big.log"), 1000 * line.size());
  }
}

// Under every limit of the address space from where the program cannot even be loaded up to
// where it has room to spare, a run that gets as far as its banner either finishes or ends
// with the failure message and status 1, never with an abort; the file is whole, under its
// name or under the temporary name. (Below that, the loader or the C++ runtime gives up before
// the program's first step, and nothing is touched.)
TEST(OutOfMemory, ARunThatCannotGetMemoryEndsWithTheFailureMessage) {
  ScratchDirectory directory;
  const std::string original = numberedLines(1, 3000);
  bool sawTheMessage = false;
  // The program carries its C++ runtime: it loads in about 3 MiB, and a small file's buffers
  // leave a window of little more than 100 KiB between starting and finishing.
  for (rlim_t limit = 1 << 20; limit <= 12 << 20; limit += 32 << 10) {
    SCOPED_TRACE(limit);
    writeFile(directory / "log.txt", original);
    RunOptions options{.inChild = [limit] {
      // The loader's complaints, where it cannot map the libraries, are not this test's.
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 2);
      struct rlimit bound {
        limit, limit
      };
      ::setrlimit(RLIMIT_AS, &bound);
    }};
    ProgramRun run = runLopline(directory.path(), {"log.txt", "10"}, options);
    if (!run.output.empty()) {
      ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status;
    }
    if (run.status == 1) {
      EXPECT_TRUE(run.output.ends_with(failureLine));
      sawTheMessage = true;
    }
    std::string name = readFile(directory / "log.txt");
    std::string aside = readFile(directory / temporaryName);
    EXPECT_TRUE(name == original || aside == original ||
                (run.status == 0 && name == numberedLines(2991, 3000)));
    std::filesystem::remove(directory / temporaryName);
  }
  EXPECT_TRUE(sawTheMessage) << "no limit let the program start and then run out";
}

}  // namespace
}  // namespace lopline::testing
