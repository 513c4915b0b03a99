// A run whose change to the file's directory is refused says which permission failed: where the
// directory may not be written by the run's user, the line names the directory; any other
// refusal keeps the system's own words. Every call of a clean run that puts a name into the
// directory is refused in turn, through the in-memory file system.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "tests/support/fake_system.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

const std::string fileName = "lines.txt";

// The double's run is root's.
const std::string directoryLine =
    "lopline: lines.txt: its directory, the current one, may not be written by root, and a cut "
    "moves the file aside and makes the new one in it";
const std::string deniedLine = "lopline: lines.txt: Permission denied";
const std::string notPermittedLine = "lopline: lines.txt: Operation not permitted";

std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

struct Scenario {
  const char* label;
  std::vector<std::string> arguments;  // after the file name
  int renameRefusal = 0;               // renames refused so, and made with link instead
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.label; }

// A cut, a put-back (by the exchange, or where names cannot be exchanged by renames), and both
// where renames are made with link.
const Scenario scenarios[] = {
    {"tail", {"10"}},
    {"head", {"10", "1"}},
    {"notNecessary", {"300"}},
    {"tailWhereRenamesCannotRefuseToReplace", {"10"}, EINVAL},
    {"notNecessaryOnAKernelWithoutTheRename", {"300"}, ENOSYS},
};

// The calls that put a name into the directory: a rename, a link, a create, an exchange.
bool putsANameInTheDirectory(Call call) {
  return call == Call::rename || call == Call::link || call == Call::createExclusive ||
         call == Call::exchange;
}

struct Refused {
  int status;
  std::string output;
  std::string errors;
  int looksAtTheDirectory;  // calls of mayWriteDirectory
};

Refused runRefused(const Scenario& scenario, Call call, int nth, int error, bool mayWrite) {
  FakeSystem system;
  system.putFile(fileName, numberedLines(100));
  system.renameRefusal = scenario.renameRefusal;
  system.failCall(call, nth, error);
  if (!mayWrite) system.failCall(Call::mayWriteDirectory, 1, EACCES);
  std::vector<std::string> arguments{fileName};
  arguments.insert(arguments.end(), scenario.arguments.begin(), scenario.arguments.end());
  int status = runProgram(arguments, system);
  return {status, system.output, system.errors, system.callCount(Call::mayWriteDirectory)};
}

// One line on standard error that opens with `cause`: where the run could not put its files
// back, the line goes on to tell where they lie.
::testing::AssertionResult oneLineOpeningWith(const std::string& errors, const std::string& cause) {
  bool opens = errors == cause + "\n" || errors.starts_with(cause + "; ");
  if (opens && std::count(errors.begin(), errors.end(), '\n') == 1) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "standard error holds: " << errors;
}

class RefusedDirectoryTable : public ::testing::TestWithParam<Scenario> {};

TEST_P(RefusedDirectoryTable, EveryRefusedNameSaysWhichPermissionFailed) {
  FakeSystem clean;
  clean.putFile(fileName, numberedLines(100));
  clean.renameRefusal = GetParam().renameRefusal;
  std::vector<std::string> arguments{fileName};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  ASSERT_EQ(runProgram(arguments, clean), 0);
  ASSERT_EQ(clean.errors, "");
  int counts[FakeSystem::callKinds] = {};
  int tried = 0;
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    Call call = clean.calls[i];
    int nth = ++counts[static_cast<int>(call)];
    if (!putsANameInTheDirectory(call)) continue;
    SCOPED_TRACE(clean.log[i] + " #" + std::to_string(nth));
    ++tried;
    // The directory's permission: the line names the directory and the run's user.
    Refused directory = runRefused(GetParam(), call, nth, EACCES, false);
    EXPECT_EQ(directory.status, 1);
    EXPECT_TRUE(directory.output.ends_with(failureLine));
    EXPECT_TRUE(oneLineOpeningWith(directory.errors, directoryLine));
    // EACCES that faccessat does not share, as from a security module: the system's words.
    Refused module = runRefused(GetParam(), call, nth, EACCES, true);
    EXPECT_EQ(module.status, 1);
    EXPECT_EQ(module.output, directory.output);
    EXPECT_TRUE(oneLineOpeningWith(module.errors, deniedLine));
    // EPERM, as for an append-only file: the system's words, and no look at the directory.
    Refused notPermitted = runRefused(GetParam(), call, nth, EPERM, false);
    EXPECT_EQ(notPermitted.status, 1);
    EXPECT_EQ(notPermitted.output, directory.output);
    EXPECT_TRUE(oneLineOpeningWith(notPermitted.errors, notPermittedLine));
    EXPECT_EQ(notPermitted.looksAtTheDirectory, 0);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(tried, 2);
}

INSTANTIATE_TEST_SUITE_P(Runs, RefusedDirectoryTable, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.label); });

// A file that may not be read is refused with the system's words, whatever its directory allows:
// its own permission failed, and the directory is not looked at.
TEST(RefusedDirectory, AFileThatMayNotBeReadKeepsTheSystemsWords) {
  Refused refused = runRefused(scenarios[0], Call::openForReading, 1, EACCES, false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, banner + failureLine);
  EXPECT_EQ(refused.errors, deniedLine + "\n");
  EXPECT_EQ(refused.looksAtTheDirectory, 0);
}

}  // namespace
}  // namespace lopline::testing
