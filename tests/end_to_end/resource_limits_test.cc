// The run's own resources, descriptors and memory, swept from too little to room to spare.
// Whatever a limit leaves it, the run has what it needs before anything moves: it ends in a
// finished cut, or with the disk exactly as it was; never with the file moved aside and its
// name empty or half written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/end_to_end/trace.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

struct Outcomes {
  int finished = 0;
  int refused = 0;
};

// A run under a limit ends as the run without it (`unbounded`, which left `cut` on the disk)
// or leaves `untouched` as it was; which of the two is counted.
void expectFinishedOrUntouched(const ProgramRun& run, const ProgramRun& unbounded,
                               const DiskSnapshot& found, const DiskSnapshot& cut,
                               const DiskSnapshot& untouched, Outcomes& outcomes) {
  if (run.status == 0) {
    ++outcomes.finished;
    EXPECT_EQ(run.output, unbounded.output);
    expectSameDisk(found, cut);
  } else {
    ++outcomes.refused;
    expectSameDisk(found, untouched);
  }
}

// A sweep that spans the limits where the run cannot have what it needs and those where it
// can has refused and finished runs both.
void expectBothEnds(const Outcomes& outcomes) {
  EXPECT_GT(outcomes.refused, 0) << "no limit was too tight: the sweep starts too high";
  EXPECT_GT(outcomes.finished, 0) << "no limit left room: the sweep stops too low";
}

struct Mode {
  const char* title;
  std::vector<std::string> arguments;  // after the file's name
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.title; }

std::vector<std::string> argumentsFor(const std::string& name, const Mode& mode) {
  std::vector<std::string> arguments{name};
  arguments.insert(arguments.end(), mode.arguments.begin(), mode.arguments.end());
  return arguments;
}

// Runs on the file as it was, unbounded: the output and the disk that a bounded run that
// finishes must match.
ProgramRun unboundedRun(const std::string& original, const std::vector<std::string>& arguments,
                        DiskSnapshot& cut) {
  ScratchDirectory directory;
  writeFile(directory / arguments.front(), original);
  ProgramRun run = runLopline(directory.path(), arguments);
  EXPECT_EQ(run.status, 0) << run.output;
  cut = snapshot(directory.path());
  return run;
}

class DescriptorLimitTest : public ::testing::TestWithParam<Mode> {};

// `ulimit -n` from no room beyond the standard descriptors up to room to spare. Too tight a
// limit once let the run move the file aside and then fail to create the new one, which left
// the name empty.
TEST_P(DescriptorLimitTest, EveryLimitEndsInAFinishedCutOrNothingMoved) {
  const std::string original = numberedLines(1, 10);
  const std::vector<std::string> arguments = argumentsFor("app.log", GetParam());
  DiskSnapshot cut;
  ProgramRun unbounded = unboundedRun(original, arguments, cut);
  ScratchDirectory directory;
  Outcomes outcomes;
  for (rlim_t limit = 3; limit <= 16; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
    std::filesystem::remove(directory / temporaryName);
    writeFile(directory / "app.log", original);
    const DiskSnapshot untouched{{"app.log", original}};
    RunOptions options{.inChild = [limit] {
      // The complaints of the loader and the sanitizers, which need descriptors of their own
      // before the program's first step, are not this test's.
      int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 2);
      // As from a shell: nothing open but the standard descriptors.
      ::close_range(3, ~0U, 0);
      struct rlimit bound {
        limit, limit
      };
      ::setrlimit(RLIMIT_NOFILE, &bound);
    }};
    ProgramRun run = runLopline(directory.path(), arguments, options);
    expectFinishedOrUntouched(run, unbounded, snapshot(directory.path()), cut, untouched, outcomes);
  }
  expectBothEnds(outcomes);
}

INSTANTIATE_TEST_SUITE_P(Modes, DescriptorLimitTest,
                         ::testing::Values(Mode{"tail", {"3"}}, Mode{"head", {"3", "1"}},
                                           Mode{"notNecessary", {"50"}}),
                         [](const auto& info) { return std::string(info.param.title); });

// The size of the address space that `pid` holds now, in bytes.
rlim_t addressSpaceOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string word; status >> word;) {
    if (word == "VmSize:") {
      rlim_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

class MemoryLimitTest : public ::testing::TestWithParam<Mode> {};

// A cached file of 64 MiB, which the run counts on several threads. The run is held at its
// first call on the file's name, before it can know how much it needs, and its address space
// is bounded there to what it holds and `room` more (a limit set before the program starts
// would leave the sanitizers no room to start it). Too little room once let the count fail for
// want of a buffer after the file was moved aside, which left the name empty.
TEST_P(MemoryLimitTest, EveryLimitEndsInAFinishedCutOrNothingMoved) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  const std::string original = wideLines(1, 1 << 20, 64);
  const std::vector<std::string> arguments = argumentsFor("app.log", GetParam());
  DiskSnapshot cut;
  ProgramRun unbounded = unboundedRun(original, arguments, cut);
  ScratchDirectory directory;
  Outcomes outcomes;
  constexpr rlim_t kib = 1024, mib = 1024 * 1024;
  for (rlim_t room : {0 * kib, 256 * kib, 512 * kib, 1 * mib, 1536 * kib, 2 * mib, 4 * mib, 8 * mib,
                      16 * mib, 32 * mib, 64 * mib, 128 * mib}) {
    SCOPED_TRACE(std::to_string(room / kib) + " KiB of room");
    auto bound = [room](pid_t program) {
      std::string held = readFile("/proc/" + std::to_string(program) + "/syscall");
      rlim_t limit = addressSpaceOf(program) + room;
      struct rlimit bounds {
        limit, limit
      };
      return limit > room && ::prlimit(program, RLIMIT_AS, &bounds, nullptr) == 0 &&
             readFile("/proc/" + std::to_string(program) + "/syscall") == held;
    };
    // A busy machine may let the hold pass before the limit is set: that run counts for
    // nothing, and the next one tries again.
    TracedRun traced;
    int done = 0;
    for (int attempt = 0; attempt < 3 && done != 1; ++attempt) {
      std::filesystem::remove(directory / temporaryName);
      writeFile(directory / "app.log", original);  // and so in the page cache
      traced =
          runHeldAt(directory.path(), arguments, {{{"openat", SYS_openat, 1, "app.log"}, bound}},
                    done, std::chrono::milliseconds(500));
    }
    ASSERT_EQ(done, 1) << "the limit was never set while the run stood at the open\n"
                       << listed(traced.calls);
    const DiskSnapshot untouched{{"app.log", original}};
    expectFinishedOrUntouched(traced.run, unbounded, snapshot(directory.path()), cut, untouched,
                              outcomes);
  }
  expectBothEnds(outcomes);
}

// Head mode keeps more lines than the first part of the count holds, so that it counts on
// threads too.
INSTANTIATE_TEST_SUITE_P(Modes, MemoryLimitTest,
                         ::testing::Values(Mode{"tail", {"10"}}, Mode{"head", {"600000", "1"}}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
