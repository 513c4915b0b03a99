// The program as it ships, built without the sanitizers: the memory it holds whatever the file,
// and what it does when memory runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <map>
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

// One run on `original` under a limit of `limit` bytes on the address space.
ProgramRun runWithin(const Path& directory, const std::string& original, rlim_t limit) {
  std::filesystem::remove(directory / temporaryName);
  writeFile(directory / "log.txt", original);
  RunOptions options{.inChild = [limit] {
    struct rlimit bound {
      limit, limit
    };
    ::setrlimit(RLIMIT_AS, &bound);
  }};
  return runLopline(directory, {"log.txt", "10"}, options);
}

// How a run under a limit ended, of the ends it may have.
enum class End { loader, finished, failureMessage, report };

// Fails the test unless `run` ended in one of the ways a run may end whatever its limit: the
// loader's own end (status 127, the program never started), a finished cut as `unbounded`
// made it, or the failure message, or the runtime report where even that could not be
// written, with the file as it was. Never an abort.
End expectAllowedEnd(const ProgramRun& run, const ProgramRun& unbounded,
                     const DiskSnapshot& found, const std::string& original) {
  const DiskSnapshot untouched{{"log.txt", original}};
  std::string told = "status " + std::to_string(run.status) + ", standard error: " + run.errors;
  if (run.status == 127 && run.output.empty() && !run.errors.starts_with("lopline: ")) {
    expectSameDisk(found, untouched);
    return End::loader;
  }
  if (run.status == 0) {
    EXPECT_EQ(run.output, unbounded.output);
    expectSameDisk(found, {{"log.txt", numberedLines(2991, 3000)}});
    return End::finished;
  }
  expectSameDisk(found, untouched);
  EXPECT_TRUE(run.errors.starts_with("lopline: ")) << told;
  if (run.status == 1) {
    EXPECT_TRUE(run.output.starts_with(banner) && run.output.ends_with(failureLine)) << told;
    return End::failureMessage;
  }
  EXPECT_TRUE(run.output.ends_with(runtimeErrorReport(run.status))) << told;
  return End::report;
}

// The lowest limit, found by halving between `low` and `high`, under which the program gets
// past the loader.
rlim_t lowestStart(const Path& directory, const std::string& original, rlim_t low, rlim_t high) {
  while (high - low > 4096) {
    rlim_t middle = (low + high) / 2 / 4096 * 4096;
    bool loaded = runWithin(directory, original, middle).status != 127;
    (loaded ? high : low) = middle;
  }
  return high;
}

// Under every limit of the address space from where the program cannot even be loaded up to
// where it has room to spare, a run ends in a way it may: never with an abort, the file whole
// under its name. Where the program starts up, the limit goes a page at a time: a limit that
// let the loader through but left the C++ runtime no room for its reserve once made the first
// allocation that failed end the process with "terminate called without an active exception"
// (status 134, before anything was touched), in a band of 80 KiB. Steps of 32 KiB landed in
// it, but a run with nothing on standard output passed as the loader's end: the loader's end
// is now status 127 alone.
TEST(OutOfMemory, ARunThatCannotGetMemoryEndsWithTheFailureMessage) {
  ScratchDirectory directory;
  const std::string original = numberedLines(1, 3000);
  constexpr rlim_t kib = 1024;
  // The program carries its C++ runtime: it loads in about 3 MiB, and a small file's buffers
  // leave a window of little more than 100 KiB between starting and finishing.
  const rlim_t start = lowestStart(directory.path(), original, 1024 * kib, 12 * 1024 * kib);
  std::vector<rlim_t> limits;
  for (rlim_t limit = start - 64 * kib; limit <= start + 512 * kib; limit += 4 * kib) {
    limits.push_back(limit);
  }
  for (rlim_t limit = 1024 * kib; limit <= 12 * 1024 * kib; limit += 32 * kib) {
    limits.push_back(limit);
  }
  const ProgramRun unbounded = runWithin(directory.path(), original, RLIM_INFINITY);
  ASSERT_EQ(unbounded.status, 0) << unbounded.errors;
  std::map<End, int> ends;
  for (rlim_t limit : limits) {
    SCOPED_TRACE(std::to_string(limit / kib) + " KiB");
    ProgramRun run = runWithin(directory.path(), original, limit);
    ++ends[expectAllowedEnd(run, unbounded, snapshot(directory.path()), original)];
  }
  EXPECT_GT(ends[End::loader], 0) << "no limit stopped the loader: the sweep starts too high";
  EXPECT_GT(ends[End::finished], 0) << "no limit let the run finish: the sweep stops too low";
  EXPECT_GT(ends[End::failureMessage], 0) << "no limit let the program start and then run out";
}

}  // namespace
}  // namespace lopline::testing
