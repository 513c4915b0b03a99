// Head mode copies its kept lines while it counts them where the file's first lines say that a
// cut is coming: whole runs through the in-memory file system, checked against the line model
// and against the output of a cut that counts first and copies after.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "tests/support/fake_system.h"
#include "tests/support/line_model.h"
#include "tests/support/many_lines.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

const std::string fileName = "lines.txt";
const std::string temporary = "$tmp$tmp.666";
const std::string none = "<none>";

// 2000 lines of 10 bytes, then 100 of 5000: the first block promises many more lines than the
// file has, which only the lines read later tell.
std::string shortThenLong() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "short " + std::to_string(i % 10) + "\r\n";
  for (int i = 0; i < 100; ++i) text += std::string(4997, 'a' + i % 26) + (i % 3 ? "\r\n" : "\r");
  return text;
}

struct HeadCase {
  const char* label;
  std::function<std::string()> file;
  int keep;
  bool cut;
  std::size_t mostReads;  // of the file being cut, by the whole run
};

std::ostream& operator<<(std::ostream& out, const HeadCase& c) { return out << c.label; }

class HeadCutTest : public ::testing::TestWithParam<HeadCase> {};

// Whichever way the lines were copied, the file holds the first lines, each ended by CR LF, or
// is left as it was; a cut that copied while counting read the kept lines once. Both where the
// file is renamed aside and where it keeps its name (the new file made without one).
TEST_P(HeadCutTest, KeepsTheFirstLinesAndReadsThemOnce) {
  const HeadCase& c = GetParam();
  const std::string original = c.file();
  for (bool keepsName : {false, true}) {
    SCOPED_TRACE(keepsName ? "keeping the name" : "renamed aside");
    FakeSystem system;
    system.unnamedFiles = keepsName;
    system.putFile(fileName, original);
    const std::string keep = std::to_string(c.keep);
    ASSERT_EQ(runProgram({fileName, keep, "1"}, system), 0);
    EXPECT_EQ(system.errors, "");
    EXPECT_EQ(system.contents(temporary), none);
    if (c.cut) {
      EXPECT_EQ(system.output, headOutput(fileName, keep));
      EXPECT_EQ(system.contents(fileName), LineModel(original).copied(0, c.keep));
    } else {
      EXPECT_EQ(system.output, notNecessaryOutput(fileName));
      EXPECT_EQ(system.contents(fileName), original);
      EXPECT_EQ(system.files.size(), 1u) << "the new file is gone";
    }
    EXPECT_LE(system.callCount(Call::read), c.mostReads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeadCutTest,
    ::testing::Values(
        // Half of 300 KB: one read per block up to the line after the last kept one.
        HeadCase{"halfCopiedWhileCounted", [] { return manyLines(3000); }, 1500, true, 2},
        HeadCase{"oneLineCopiedWhileCounted", [] { return manyLines(3000); }, 1, true, 1},
        // Nearly all: counted first, then copied from the first block on.
        HeadCase{"nearlyAllCountedThenCopied", [] { return manyLines(3000); }, 2950, true, 6},
        // The lines copied while the first block spoke for a cut are dropped with the new
        // file, and the count goes on to the end.
        HeadCase{"notNecessaryAfterLinesWereCopied", shortThenLong, 2100, false, 5},
        // The copy stops where the long lines tell that the cut may not come, and goes on
        // after the count from the line where it stopped.
        HeadCase{"copyStoppedAndResumed", shortThenLong, 2095, true, 9},
        // In one block, the file is counted and copied from memory.
        HeadCase{"oneBlock", [] { return manyLines(1000); }, 500, true, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// A file not in the page cache on a device that serves several readers at once is counted in
// parts first, as before the copy while counting, and its kept lines copied after; on one that
// seeks, one reader copies them as it counts.
TEST(HeadCutDevice, ColdOnADeviceThatDoesNotSeekTheCountRunsInPartsFirst) {
  const std::string original = manyLines(200000);  // about 20 MB
  for (const char* rotational : {"0\n", "1\n"}) {
    SCOPED_TRACE(rotational);
    FakeSystem system;
    system.processors = 4;
    system.pageCached = false;
    system.systemFiles["/sys/dev/block/0:1/queue/rotational"] = rotational;
    system.putFile(fileName, original);
    ASSERT_EQ(runProgram({fileName, "100000", "1"}, system), 0);
    EXPECT_EQ(system.output, headOutput(fileName, "100000"));
    EXPECT_EQ(system.contents(fileName), LineModel(original).copied(0, 100000));
    const bool inParts = rotational[0] == '0';
    EXPECT_EQ(system.callCount(Call::readAt) > 0, inParts);
    // Half of 20 MB in blocks of 128 KiB: once, or counted and then copied.
    EXPECT_LE(system.callCount(Call::read), inParts ? 200 : 80);
  }
}

// A write that fails while the lines are counted is told where the copy after the count would
// have met it: right behind the "Cutting down" status, with the file as it was. A run that then
// finds nothing to cut drops the lines, failed write and all, and ends as not necessary.
TEST(HeadCutFailure, AWriteThatFailsWhileCountingIsToldWhenTheCopyIsShown) {
  struct Case {
    std::function<std::string()> file;
    int keep;
    std::string output;
    int status;
  };
  const std::string partialWrite = "lopline: " + fileName +
                                   ": a write took only part of its bytes: the disk is full, or a "
                                   "file size limit was reached\n";
  const std::string failed = banner + analyzed(fileName) + headStatus(fileName) + failureLine;
  const std::vector<Case> cases = {
      {[] { return manyLines(3000); }, 1500, failed, 1},          // copied while counted
      {[] { return manyLines(3000); }, 2950, failed, 1},          // counted, then copied
      {shortThenLong, 2100, notNecessaryOutput(fileName), 0},     // lines copied, then dropped
      {shortThenLong, 2099, failed, 1},                           // one line more than kept
  };
  for (const auto& [c, keepsName] : {std::pair{cases[0], false}, {cases[1], false},
                                      {cases[2], false}, {cases[3], false}, {cases[2], true},
                                      {cases[3], true}}) {
    SCOPED_TRACE(std::to_string(c.keep) + (keepsName ? ", keeping the name" : ""));
    const std::string original = c.file();
    FakeSystem system;
    system.unnamedFiles = keepsName;
    system.putFile(fileName, original);
    system.fileSizeLimit = 1000;
    EXPECT_EQ(runProgram({fileName, std::to_string(c.keep), "1"}, system), c.status);
    EXPECT_EQ(system.output, c.output);
    EXPECT_EQ(system.errors, c.status ? partialWrite : "");
    EXPECT_EQ(system.contents(fileName), original);
    EXPECT_EQ(system.contents(temporary), none);
    EXPECT_EQ(system.files.size(), 1u);
  }
}

// A read that fails while the lines are copied and counted is a failure of the count.
TEST(HeadCutFailure, AReadThatFailsWhileCountingEndsTheRunBehindTheAnalyzingStatus) {
  const std::string original = manyLines(3000);
  FakeSystem system;
  system.putFile(fileName, original);
  system.failCall(Call::read, 2, EIO);
  EXPECT_EQ(runProgram({fileName, "1500", "1"}, system), 1);
  EXPECT_EQ(system.output, banner + analyzing(fileName) + failureLine);
  EXPECT_EQ(system.contents(fileName), original);
  EXPECT_EQ(system.contents(temporary), none);
}

}  // namespace
}  // namespace lopline::testing
