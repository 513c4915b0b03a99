// The end of a run that has no memory at all, not even for the exception that ends a failed
// step: the banner and the failure message in one write, the runtime report where a console did
// not take them, and the line on standard error, all made on the stack.

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "app/program_run.h"
#include "tests/support/fake_system.h"
#include "tests/support/messages.h"
#include "text/quoted_name.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

const std::string noMemory = "Cannot allocate memory";
// Bytes that quote into several pieces, far more than one write of the cause line holds.
const std::string longName = [] {
  std::string name;
  for (int k = 0; k < 400; ++k) name += "a\xC2\x9B'\n";
  return name;
}();

struct NoMemoryCase {
  const char* title;
  std::optional<std::string> fileName;  // as typed; none where no file was named
  bool outputIsDevice = false;
  int writeFailure = 0;  // errno of the message's write
  bool breakInTheWrite = false;
  int status;
  std::string output;
  std::string errors;
};

void PrintTo(const NoMemoryCase& row, std::ostream* out) { *out << row.title; }

class NoMemoryTest : public ::testing::TestWithParam<NoMemoryCase> {};

TEST_P(NoMemoryTest, EndsAsARunThatFailedAtItsFirstStep) {
  const NoMemoryCase& row = GetParam();
  FakeSystem system;
  system.putFile("log.txt", "a\r\nb\r\n");
  system.outputIsDevice = row.outputIsDevice;
  if (row.writeFailure != 0) system.failCall(Call::write, 1, row.writeFailure);
  if (row.breakInTheWrite) system.breakAtCall(Call::write, 1);
  std::optional<std::string_view> fileName;
  if (row.fileName) fileName = *row.fileName;
  if (row.breakInTheWrite) {
    // The break's handler ends the process inside the message's write, before anything more.
    EXPECT_EXIT(runWithoutMemory(fileName, system), ::testing::ExitedWithCode(row.status), "");
    return;
  }
  EXPECT_EQ(runWithoutMemory(fileName, system), row.status);
  EXPECT_EQ(system.output, row.output);
  EXPECT_EQ(system.errors, row.errors);
  EXPECT_EQ(system.contents("log.txt"), "a\r\nb\r\n");
  EXPECT_EQ(system.callCount(Call::openForReading), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, NoMemoryTest,
    ::testing::Values(
        NoMemoryCase{.title = "redirected",
                     .fileName = "log.txt",
                     .status = 1,
                     .output = banner + failureLine,
                     .errors = "lopline: log.txt: " + noMemory + "\n"},
        NoMemoryCase{.title = "onAConsole",
                     .fileName = "log.txt",
                     .outputIsDevice = true,
                     .status = 1,
                     .output = banner + failureLine,
                     .errors = "lopline: log.txt: " + noMemory + "\n"},
        NoMemoryCase{.title = "noFileNamed",
                     .fileName = std::nullopt,
                     .status = 1,
                     .output = banner + failureLine,
                     .errors = "lopline: " + noMemory + "\n"},
        NoMemoryCase{.title = "anEmptyName",
                     .fileName = "",
                     .status = 1,
                     .output = banner + failureLine,
                     .errors = "lopline: '': " + noMemory + "\n"},
        NoMemoryCase{.title = "aNameQuotedInPieces",
                     .fileName = longName,
                     .status = 1,
                     .output = banner + failureLine,
                     .errors = "lopline: " + quotedName(longName) + ": " + noMemory + "\n"},
        // The message goes out as a redirected output closes: its failure changes nothing.
        NoMemoryCase{.title = "redirectedToAFullDisk",
                     .fileName = "log.txt",
                     .writeFailure = ENOSPC,
                     .status = 1,
                     .output = "",
                     .errors = "lopline: log.txt: " + noMemory + "\n"},
        NoMemoryCase{.title = "aConsoleThatFails",
                     .fileName = "log.txt",
                     .outputIsDevice = true,
                     .writeFailure = EIO,
                     .status = 162,
                     .output = runtimeErrorReport(162),
                     .errors = "lopline: standard output: Input/output error\n"},
        NoMemoryCase{.title = "brokenWhileTheMessageGoesOut",
                     .fileName = "log.txt",
                     .breakInTheWrite = true,
                     .status = 255,
                     .output = "",
                     .errors = ""}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
