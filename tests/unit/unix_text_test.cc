// The note on a Unix text file, told from what the count saw: the file is read once by the count,
// then only what follows a 0x1A, for a CR, and up to its first LF, each read counted through the
// in-memory file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "app/program_run.h"
#include "io/line_reader.h"
#include "tests/support/fake_system.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

constexpr std::size_t block = fileBlockSize;  // what each read of the file asks at most
const std::string endMark = "\x1A";
const std::string noted = "its lines end in LF with no CR";

// Lines that end in LF alone, `count` blocks of them.
std::string lineFeedLines(std::size_t blocks) {
  const std::string line = std::string(63, 'u') + "\n";
  std::string text;
  while (text.size() < blocks * block) text += line;
  return text;
}

struct UnixTextCase {
  const char* label;
  std::string contents;
  bool noted;     // standard error tells the way to cut a Unix text file
  int countReads;  // the count's, a block at a time up to the end of the text
  int noteReads;   // the note's after them
};

void PrintTo(const UnixTextCase& row, std::ostream* out) { *out << row.label; }

const UnixTextCase unixTextCases[] = {
    // A file that one read brings in whole is looked at where it lies.
    {"small", "a\nb\n", true, 1, 0},
    {"smallWithACrBehindTheEndMark", "a\nb\n\x1A" "c\r\n", false, 1, 0},
    {"smallWithLineFeedsBehindTheEndMark", "a\nb\n\x1A" "c\n", true, 1, 0},
    {"smallWithItsOnlyLineFeedBehindTheEndMark", "ab\x1A\n", true, 1, 0},
    {"smallWithoutLineFeeds", "just text", false, 1, 0},
    // A log of 8 blocks: its count, and one read more for its first LF.
    {"log", lineFeedLines(8), true, 8, 1},
    {"logEndedByACr", lineFeedLines(8) + "\r", false, 9, 0},
    // Behind the end mark, the rest is read for a CR, which stops it at once ...
    {"logWithACrBehindTheEndMark", lineFeedLines(8) + endMark + "c\r\n" + lineFeedLines(2),
     false, 9, 1},
    // ... or read whole where none is there, then the first LF is read for.
    {"logWithLineFeedsBehindTheEndMark", lineFeedLines(8) + endMark + lineFeedLines(2), true, 9,
     3 + 1},
    // Without any LF the whole file is read for one, as it must be.
    {"longLineWithoutLineFeeds", std::string(3 * block, 'x'), false, 3, 3},
};

class UnixTextTest : public ::testing::TestWithParam<UnixTextCase> {};

TEST_P(UnixTextTest, IsToldFromTheCountWithoutASecondRead) {
  const UnixTextCase& row = GetParam();
  FakeSystem system;
  system.putFile("log.txt", row.contents);
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0);
  EXPECT_EQ(system.contents("log.txt"), row.contents);
  EXPECT_EQ(system.errors.find(noted) != std::string::npos, row.noted) << system.errors;
  EXPECT_EQ(system.callCount(Call::read), row.countReads);
  EXPECT_EQ(system.callCount(Call::readAt), row.noteReads);
}

INSTANTIATE_TEST_SUITE_P(Files, UnixTextTest, ::testing::ValuesIn(unixTextCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A count on several threads tells the same: where its text ends, and whether a CR lies before.
TEST(UnixTextInParts, IsToldAsByTheCountOnOneThread) {
  struct Row {
    const char* label;
    std::string contents;
    bool noted;
  };
  const std::size_t half = 8 * (1 << 20) / block;  // 8 MiB of lines: 17 MiB make four parts
  const Row rows[] = {
      {"lineFeeds", lineFeedLines(2 * half + 8), true},
      {"endedByACr", lineFeedLines(2 * half + 8) + "\r", false},
      {"lineFeedsBehindTheEndMark", lineFeedLines(half) + endMark + lineFeedLines(half + 8), true},
      {"aCrBehindTheEndMark", lineFeedLines(half) + endMark + "\r" + lineFeedLines(half + 8),
       false},
  };
  for (const Row& row : rows) {
    FakeSystem system;
    system.processors = 4;
    system.putFile("log.txt", row.contents);
    EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0) << row.label;
    EXPECT_GT(system.callCount(Call::readAt), 4) << row.label << ": counted in parts";
    EXPECT_EQ(system.errors.find(noted) != std::string::npos, row.noted) << row.label;
  }
}

// The note is a finding, not a step: a read of it that fails leaves the note out and the run as
// it would have ended.
TEST(UnixTextFailure, AFailedReadOfTheNoteLeavesOnlyTheNoteOut) {
  FakeSystem system;
  const std::string contents = lineFeedLines(2);
  system.putFile("log.txt", contents);
  system.failCall(Call::readAt, 1, EIO);
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0);
  EXPECT_EQ(system.errors, "");
  EXPECT_EQ(system.contents("log.txt"), contents);
  EXPECT_EQ(system.callCount(Call::readAt), 1);
}

// A break while the note is looked for ends the run as a break, the file put back as it was.
TEST(UnixTextFailure, ABreakWhileTheNoteIsLookedForEndsTheRun) {
  FakeSystem system;
  const std::string contents = lineFeedLines(2);
  system.putFile("log.txt", contents);
  system.breakAtCall(Call::readAt, 1);
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
  EXPECT_EQ(system.errors,
            "lopline: log.txt: broken off by a break (Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP)\n");
  EXPECT_EQ(system.contents("log.txt"), contents);
  EXPECT_FALSE(system.exists("$tmp$tmp.666"));
  EXPECT_EQ(system.callCount(Call::readAt), 1);
}

}  // namespace
}  // namespace lopline::testing
