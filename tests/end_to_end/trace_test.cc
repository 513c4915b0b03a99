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
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

std::string straceProgram() {
  for (const char* place : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (::access(place, X_OK) == 0) return place;
  }
  return "";
}

// Whether strace is here and allowed to trace (a container may forbid ptrace).
bool canTrace() {
  static const bool works = [] {
    std::string strace = straceProgram();
    return !strace.empty() &&
           std::system((strace + " -o /dev/null /bin/true >/dev/null 2>&1").c_str()) == 0;
  }();
  return works;
}

struct TracedRun {
  ProgramRun run;
  std::vector<std::string> calls;  // strace's lines, one call each
};

struct TraceOptions {
  std::vector<std::string> straceOptions;  // beyond -f and the calls to trace
  std::function<void()> limits;            // in the program's process
  std::string outputPath;                  // standard output, as RunOptions has it
};

// Runs the program under strace, which writes its lines to a pipe: no file, so that a file size
// limit on the program does not cut the trace short.
TracedRun runTraced(const Path& directory, const std::vector<std::string>& arguments,
                    const std::string& calls, const TraceOptions& trace = {}) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  RunOptions options;
  options.launcher = {straceProgram(), "-f", "-e", "trace=" + calls};
  options.launcher.insert(options.launcher.end(), trace.straceOptions.begin(),
                          trace.straceOptions.end());
  options.launcher.push_back("--");
  options.outputPath = trace.outputPath;
  int writer = ends[1];
  options.inChild = [writer, &trace] {
    ::dup2(writer, 2);
    // The leak check cannot run under a tracer and would fail the run.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string value = sanitizer ? std::string(sanitizer) + ":detect_leaks=0" : "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", value.c_str(), 1);
    if (trace.limits) trace.limits();
  };
  std::string lines;
  options.whileRunning = [&](pid_t) {
    ::close(ends[1]);
    lines = readUntilEnd(ends[0]);
  };
  TracedRun traced;
  traced.run = runLopline(directory, arguments, options);
  ::close(ends[0]);
  std::istringstream split(lines);
  for (std::string line; std::getline(split, line);) traced.calls.push_back(line);
  return traced;
}

// The first call at or after `from` that holds every one of `parts`; calls.size() if none does.
std::size_t findCall(const std::vector<std::string>& calls,
                     std::initializer_list<std::string> parts, std::size_t from = 0) {
  for (std::size_t at = from; at < calls.size(); ++at) {
    bool all = true;
    for (const std::string& part : parts) all = all && calls[at].find(part) != std::string::npos;
    if (all) return at;
  }
  return calls.size();
}

// The result of a call, the number after its last " = ".
long resultOf(const std::string& call) {
  std::size_t equals = call.rfind(" = ");
  return equals == std::string::npos ? -1 : std::stol(call.substr(equals + 3));
}

// The last argument of a call as strace writes it: "read(4, \"\"..., 65536) = 65536" gives
// "65536".
std::string lastArgumentOf(const std::string& call) {
  std::size_t equals = call.rfind(" = ");
  std::size_t close = equals == std::string::npos ? equals : call.rfind(')', equals);
  std::size_t comma = close == std::string::npos ? close : call.rfind(", ", close);
  return comma == std::string::npos ? "" : call.substr(comma + 2, close - comma - 2);
}

// The call's name and its first argument as a number, as in "write(3, ...": a line that holds
// no call gives an empty name.
std::pair<std::string, long> callAndFirstArgument(const std::string& line) {
  std::string call = line;
  if (call.rfind("[pid", 0) == 0) call = call.substr(call.find(']') + 2);
  std::size_t open = call.find('(');
  if (open == std::string::npos || open + 1 >= call.size() || !std::isdigit(call[open + 1])) {
    return {"", -1};
  }
  return {call.substr(0, open), std::stol(call.substr(open + 1))};
}

std::string listed(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += call + "\n";
  return text;
}

class DurabilityTest : public ::testing::TestWithParam<bool> {};

// The new file is created exclusively, with no more permission than the former file had, and
// reaches stable storage before the only other copy of the lines is erased.
TEST_P(DurabilityTest, NewFileIsSyncedBeforeTheFormerOneIsErased) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  bool head = GetParam();
  ScratchDirectory directory;
  writeFile(directory / "log.txt", numberedLines(1, 5));
  ASSERT_EQ(::chmod((directory / "log.txt").c_str(), 0640), 0);
  std::vector<std::string> arguments{"log.txt", "2"};
  if (head) arguments.push_back("1");
  TracedRun traced = runTraced(directory.path(), arguments,
                               "openat,fsync,fdatasync,unlink,unlinkat,rename,renameat,renameat2");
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

  // So is the new file's name, in its directory.
  std::size_t directoryOpened = findCall(calls, {"openat(", "\".\"", "O_DIRECTORY"}, synced);
  ASSERT_LT(directoryOpened, calls.size()) << listed(calls);
  std::string directoryHandle = std::to_string(resultOf(calls[directoryOpened]));
  std::size_t directorySynced =
      findCall(calls, {"fsync(" + directoryHandle + ")", "= 0"}, directoryOpened);
  EXPECT_LT(directorySynced, erased) << listed(calls);
}

INSTANTIATE_TEST_SUITE_P(Modes, DurabilityTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "head" : "tail"; });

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
      runTraced(directory.path(), arguments, "openat,read,write", {{"-s", "0"}, {}, {}});
  ASSERT_EQ(traced.run.status, 0) << listed(traced.calls);
  expectSameDisk(snapshot(directory.path()),
                 {{"log.txt", head ? wideLines(1, 500, 1000) : wideLines(501, 1000, 1000)}});

  long source = -1, target = -1;
  std::vector<unsigned long> reads, writes;
  for (const std::string& call : traced.calls) {
    if (call.find("openat(") != std::string::npos && resultOf(call) >= 0) {
      if (call.find("\"" + temporaryName + "\"") != std::string::npos) source = resultOf(call);
      if (call.find("\"log.txt\"") != std::string::npos) target = resultOf(call);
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
        runTraced(directory.path(), arguments, "write", {{"-xx", "-s", "4096"}, {}, "/dev/full"});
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
// comes up short, and the report follows with status 101, in vain.
TEST(RuntimeErrorReport, FollowsABlockCutShortByTheFailureMessage) {
  if (!canTrace()) GTEST_SKIP() << "strace cannot run here";
  ScratchDirectory directory;
  std::filesystem::create_directory(directory / "d");
  TraceOptions trace{{"-xx", "-s", "4096"},
                     [] {
                       ::signal(SIGXFSZ, SIG_IGN);
                       struct rlimit limit {
                         80, 80
                       };
                       ::setrlimit(RLIMIT_FSIZE, &limit);
                     },
                     {}};
  TracedRun traced = runTraced(directory.path(), {"d", "2"}, "write", trace);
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
