// The command line before any file is touched: the banner, the usage line, message #oo1 and
// the choice of head or tail mode.
#include <gtest/gtest.h>

#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

// Three lines, so that a count of 2 leaves exactly one to cut in either mode, and the line kept at
// each end shows which mode ran.
const std::string threeLines = "one\r\ntwo\r\nthree\r\n";

// The title becomes part of the test's name, so within a suite it must be unique and made of
// letters, digits or underscores.
struct UsageCase {
  const char* title;
  std::vector<std::string> arguments;
};

// GoogleTest finds this by the argument's type and prints the title for a failed row instead of
// the raw bytes of the struct.
void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.title; }

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// Too few arguments are answered on standard output with status 0, not as an error. The snapshot
// covers the whole directory, so it would also show a file newly made there, such as one under the
// missing name.
TEST_P(UsageTest, ShowsTheBannerAndTheSyntaxWithTheProgramsPath) {
  ScratchDirectory directory;
  writeFile(directory / "log.txt", threeLines);
  ProgramRun run = runLopline(directory.path(), GetParam().arguments);
  EXPECT_EQ(run.output, banner + usageLine(programPath()));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", threeLines}}));
}

// Neither the existence of the named file nor a lone number may change the answer: with fewer than
// two arguments, only their count matters.
INSTANTIATE_TEST_SUITE_P(FewerThanTwoArguments, UsageTest,
                         ::testing::Values(UsageCase{"none", {}},
                                           UsageCase{"fileOnly", {"log.txt"}},
                                           UsageCase{"missingFileOnly", {"missing.txt"}},
                                           UsageCase{"numberOnly", {"5"}}),
                         [](const auto& info) { return std::string(info.param.title); });

// One row gives the count in three forms: as typed, as quoted in the message, and as the number it
// is read as.
struct LineCountCase {
  const char* title;
  std::string lines;
  std::string quoted;  // as standard error shows it
  int readAs;          // the number it is taken for
};

// The line on standard error that tells what the count was and what a line count is.
std::string lineCountErrors(const std::string& name, const LineCountCase& count) {
  std::string value = std::to_string(count.readAs);
  // The shorter wording is for text that already is the number in its plain form: "-5" gives "-5
  // is below 1", while "-0" differs from "0" and gives "-0 reads as 0, below 1".
  std::string was = count.quoted == value ? " is below 1" : " reads as " + value + ", below 1";
  return "lopline: " + name + ": the line count " + count.quoted + was +
         "; a line count is how many lines to keep: a whole number from 1 to 2147483647, "
         "decimal or hexadecimal after a dollar sign\n";
}

void PrintTo(const LineCountCase& row, std::ostream* out) { *out << row.title; }

class RejectedLineCountTest : public ::testing::TestWithParam<LineCountCase> {};

// A count below 1, or text that is no number, is answered before the file is even looked at.
TEST_P(RejectedLineCountTest, AsksHowManyLinesAndLeavesTheFileAlone) {
  // The same answer for a present and a missing file shows that the count is judged first; only
  // the name in the message differs.
  for (const char* name : {"log.txt", "missing.txt"}) {
    SCOPED_TRACE(name);
    ScratchDirectory directory;
    writeFile(directory / "log.txt", threeLines);
    ProgramRun run = runLopline(directory.path(), {name, GetParam().lines, "1"});
    EXPECT_EQ(run.output, banner + lineCountLine);
    EXPECT_EQ(run.errors, lineCountErrors(name, GetParam()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", threeLines}}));
  }
}

// Hexadecimal fills 32 bits and is then taken as signed, so $FFFFFFFF is -1, but a ninth
// significant digit makes it 0. Decimal does not wrap: 2147483648 reads as 0. The lowest value is
// written as a subtraction because 2147483648 does not fit an int, so negating it would not give
// an int constant.
INSTANTIATE_TEST_SUITE_P(
    CountsBelowOne, RejectedLineCountTest,
    ::testing::Values(LineCountCase{"zero", "0", "0", 0},
                      LineCountCase{"minusZero", "-0", "-0", 0},
                      LineCountCase{"negative", "-5", "-5", -5},
                      LineCountCase{"lowest", "-2147483648", "-2147483648", -2147483647 - 1},
                      LineCountCase{"negativeHex", "$FFFFFFFF", "'$FFFFFFFF'", -1},
                      LineCountCase{"letters", "abc", "abc", 0},
                      LineCountCase{"trailingLetter", "5x", "5x", 0},
                      LineCountCase{"trailingBlank", "5 ", "'5 '", 0},
                      LineCountCase{"leadingTab", "\t5", "$'\\t''5'", 0},
                      LineCountCase{"point", "1.5", "1.5", 0},
                      LineCountCase{"cHex", "0x1F", "0x1F", 0},
                      LineCountCase{"empty", "", "''", 0},
                      LineCountCase{"signAlone", "+", "+", 0},
                      LineCountCase{"dollarAlone", "$", "'$'", 0},
                      LineCountCase{"tooLarge", "99999999999", "99999999999", 0},
                      LineCountCase{"justTooLarge", "2147483648", "2147483648", 0},
                      LineCountCase{"hexTooWide", "$100000000", "'$100000000'", 0}),
    [](const auto& info) { return std::string(info.param.title); });

// The file and the count of 2 are the same for all rows; only what follows the count varies.
struct ModeCase {
  const char* title;
  std::vector<std::string> afterCount;  // the mode and anything typed after it
  bool head;
};

void PrintTo(const ModeCase& row, std::ostream* out) { *out << row.title; }

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, KeepsTheFirstLinesInHeadModeAndTheLastOtherwise) {
  ScratchDirectory directory;
  writeFile(directory / "log.txt", threeLines);
  std::vector<std::string> arguments{"log.txt", "2"};
  // The row's words go behind the count, so the first of them is the mode. An empty list leaves
  // the mode out altogether, which differs from the row that passes an empty string.
  arguments.insert(arguments.end(), GetParam().afterCount.begin(), GetParam().afterCount.end());
  ProgramRun run = runLopline(directory.path(), arguments);
  if (GetParam().head) {
    EXPECT_EQ(run.output, headOutput("log.txt", "2"));
    EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", "one\r\ntwo\r\n"}}));
  } else {
    // Of three lines two are kept, so one is cut, and 100 is the only percentage shown.
    EXPECT_EQ(run.output, tailOutput("log.txt", "2", 1, {100}));
    EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", "two\r\nthree\r\n"}}));
  }
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
}

// Only the low 16 bits of the mode count, so 65537 and -65535 are 1 as well.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(
        ModeCase{"one", {"1"}, true}, ModeCase{"plusOne", {"+1"}, true},
        ModeCase{"leadingZero", {"01"}, true}, ModeCase{"hexOne", {"$1"}, true},
        ModeCase{"wrapsToOne", {"65537"}, true}, ModeCase{"hexWrapsToOne", {"$10001"}, true},
        ModeCase{"negativeWrapsToOne", {"-65535"}, true},
        ModeCase{"extraArgumentsIgnored", {"1", "0", "junk"}, true}, ModeCase{"absent", {}, false},
        ModeCase{"zero", {"0"}, false}, ModeCase{"two", {"2"}, false},
        ModeCase{"minusOne", {"-1"}, false}, ModeCase{"letter", {"x"}, false},
        ModeCase{"wrapsToZero", {"65536"}, false}, ModeCase{"oneWithTrailingText", {"1x"}, false},
        ModeCase{"empty", {""}, false}, ModeCase{"extraOneIgnored", {"0", "1"}, false}),
    [](const auto& info) { return std::string(info.param.title); });

// Here `lines` is the typed text and `kept` the number it must be read as, so that parsing and
// display are checked apart: "$A" keeps 10 lines but is shown as "$A".
struct TypedCountCase {
  const char* title;
  std::string lines;  // as typed, and as the result line shows it
  int fileLines;
  int kept;
  std::vector<int> shown;  // the tail mode percentages
};

void PrintTo(const TypedCountCase& row, std::ostream* out) { *out << row.title; }

class TypedCountTest : public ::testing::TestWithParam<TypedCountCase> {};

// Each count goes through both modes, tail first and then head, in the same directory.
TEST_P(TypedCountTest, KeepsTheParsedCountAndShowsItAsTyped) {
  const TypedCountCase& typed = GetParam();
  ScratchDirectory directory;
  writeFile(directory / "log.txt", numberedLines(1, typed.fileLines));
  ProgramRun tail = runLopline(directory.path(), {"log.txt", typed.lines});
  EXPECT_EQ(tail.output,
            tailOutput("log.txt", typed.lines, typed.fileLines - typed.kept, typed.shown));
  EXPECT_EQ(tail.errors, "");
  EXPECT_EQ(tail.status, 0);
  EXPECT_EQ(snapshot(directory.path()),
            (DiskSnapshot{
                {"log.txt", numberedLines(typed.fileLines - typed.kept + 1, typed.fileLines)}}));

  // The tail run has left only the kept lines, so the file is written afresh; otherwise the head
  // run would find nothing to cut and start from the wrong line.
  writeFile(directory / "log.txt", numberedLines(1, typed.fileLines));
  ProgramRun head = runLopline(directory.path(), {"log.txt", typed.lines, "1"});
  EXPECT_EQ(head.output, headOutput("log.txt", typed.lines));
  EXPECT_EQ(head.errors, "");
  EXPECT_EQ(head.status, 0);
  EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", numberedLines(1, typed.kept)}}));
}

// Every row has more lines in the file than it keeps, so both modes must cut. Leading zeros do not
// count towards the width of a hexadecimal number, so "$000000002" is 2 despite its nine digits,
// and "05" is plain decimal 5. A leading blank is accepted, unlike the leading tab and trailing
// blank among the rejected counts.
INSTANTIATE_TEST_SUITE_P(Counts, TypedCountTest,
                         ::testing::Values(TypedCountCase{"hex", "$A", 12, 10, {100}},
                                           TypedCountCase{"hexLowerCase", "$a", 12, 10, {100}},
                                           TypedCountCase{"leadingZero", "05", 7, 5, {100}},
                                           TypedCountCase{"plusSign", "+3", 4, 3, {100}},
                                           TypedCountCase{"leadingBlank", " 2", 3, 2, {100}},
                                           TypedCountCase{
                                               "hexLeadingZeros", "$000000002", 5, 2, {40, 100}}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
