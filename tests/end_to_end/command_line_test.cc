// The command line before any file is touched: the banner, the usage line, message #oo1 and
// the choice of head or tail mode, and what standard error tells of a count that is missing or
// was no number.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

// Three lines, so that a count of 2 leaves exactly one to cut in either mode, and the line kept at
// each end shows which mode ran.
const std::string threeLines = "one\r\ntwo\r\nthree\r\n";

struct UsageCase {
  const char* title;
  std::vector<std::string> arguments;
  std::string errors;
};

// GoogleTest finds this by the argument's type and prints the title for a failed row instead of
// the raw bytes of the struct.
void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.title; }

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// Standard error says what a run needs as well, so that a script whose output goes nowhere does
// not end in silence; standard output and the status are the usage line's as ever.
TEST_P(UsageTest, ShowsTheBannerAndTheSyntaxWithTheProgramsPath) {
  ScratchDirectory directory;
  writeFile(directory / "log.txt", threeLines);
  ProgramRun run = runLopline(directory.path(), GetParam().arguments);
  EXPECT_EQ(run.output, banner + usageLine(programPath()));
  EXPECT_EQ(run.errors, GetParam().errors);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", threeLines}}));
}

INSTANTIATE_TEST_SUITE_P(FewerThanTwoArguments, UsageTest,
                         ::testing::Values(
                             UsageCase{"none", {}, nothingTypedLine()},
                             UsageCase{"fileOnly", {"log.txt"}, noLineCountLine("log.txt")},
                             UsageCase{"missingFileOnly", {"missing.txt"},
                                       noLineCountLine("missing.txt")},
                             UsageCase{"numberOnly", {"5"}, noLineCountLine("5")},
                             UsageCase{"emptyName", {""}, noLineCountLine("''")},
                             UsageCase{"nameWithABlank", {"my log.txt"},
                                       noLineCountLine("'my log.txt'")}),
                         [](const auto& info) { return std::string(info.param.title); });

struct LineCountCase {
  const char* title;
  std::string lines;
  std::string quoted;  // as standard error shows it
  int readAs;          // the number it is taken for
  // Whether it may be what the shell left of a hexadecimal count: digits of one with a letter
  // among them, or nothing.
  bool hexadecimalLeftover = false;
};

// The line on standard error that tells what the count was and what a line count is, and how
// to quote a hexadecimal count where the shell may have taken its dollar sign.
std::string lineCountErrors(const std::string& name, const LineCountCase& count) {
  std::string value = std::to_string(count.readAs);
  std::string was = count.quoted == value ? " is below 1" : " reads as " + value + ", below 1";
  return "lopline: " + name + ": the line count " + count.quoted + was +
         "; a line count is how many lines to keep: a whole number from 1 to 2147483647, "
         "decimal or hexadecimal after a dollar sign" +
         (count.hexadecimalLeftover ? "; " + hexadecimalQuoting : "") + "\n";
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

INSTANTIATE_TEST_SUITE_P(
    CountsBelowOne, RejectedLineCountTest,
    ::testing::Values(LineCountCase{"zero", "0", "0", 0},
                      LineCountCase{"minusZero", "-0", "-0", 0},
                      LineCountCase{"negative", "-5", "-5", -5},
                      LineCountCase{"lowest", "-2147483648", "-2147483648", -2147483647 - 1},
                      LineCountCase{"negativeHex", "$FFFFFFFF", "'$FFFFFFFF'", -1},
                      LineCountCase{"letters", "abc", "abc", 0, true},
                      LineCountCase{"otherLetters", "xyz", "xyz", 0},
                      LineCountCase{"hexadecimalDigits", "E8", "E8", 0, true},
                      LineCountCase{"lowerCaseHexadecimalDigits", "3e8", "3e8", 0, true},
                      LineCountCase{"trailingLetter", "5x", "5x", 0},
                      LineCountCase{"trailingBlank", "5 ", "'5 '", 0},
                      LineCountCase{"leadingTab", "\t5", "$'\\t''5'", 0},
                      LineCountCase{"point", "1.5", "1.5", 0},
                      LineCountCase{"cHex", "0x1F", "0x1F", 0},
                      LineCountCase{"empty", "", "''", 0, true},
                      LineCountCase{"signAlone", "+", "+", 0},
                      LineCountCase{"dollarAlone", "$", "'$'", 0},
                      LineCountCase{"tooLarge", "99999999999", "99999999999", 0},
                      LineCountCase{"justTooLarge", "2147483648", "2147483648", 0},
                      LineCountCase{"hexTooWide", "$100000000", "'$100000000'", 0}),
    [](const auto& info) { return std::string(info.param.title); });

struct ShellCase {
  const char* title;
  std::string command;  // a line of sh, whose $0 is the program
  std::string output;
  std::string errors;
};

void PrintTo(const ShellCase& row, std::ostream* out) { *out << row.title; }

class ShellLineTest : public ::testing::TestWithParam<ShellCase> {};

// Scripts as they go wrong: a variable that is not set, and a hexadecimal count without single
// quotes, whose $3 or $FF the shell takes for a variable. Each run still shows the usage line or
// message #oo1 on standard output with status 0, and standard error says what went wrong.
TEST_P(ShellLineTest, TellsOnStandardErrorWhatTheShellLeftOfTheCommand) {
  if (::access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh";
  ScratchDirectory directory;
  writeFile(directory / "log.txt", threeLines);
  RunOptions options;
  options.launcher = {"/bin/sh", "-c", "unset KEEP LOG FF; " + GetParam().command};
  ProgramRun run = runLopline(directory.path(), {}, options);
  EXPECT_EQ(run.output, GetParam().output);
  EXPECT_EQ(run.errors, GetParam().errors);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(snapshot(directory.path()), (DiskSnapshot{{"log.txt", threeLines}}));
}

std::string hexadecimalCountLeft() {
  return "lopline: log.txt: the line count E8 reads as 0, below 1; a line count is how many "
         "lines to keep: a whole number from 1 to 2147483647, decimal or hexadecimal after a "
         "dollar sign; " + hexadecimalQuoting + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ShellLineTest,
    ::testing::Values(
        ShellCase{"countNotSet", "exec \"$0\" log.txt $KEEP", banner + usageLine(programPath()),
                  noLineCountLine("log.txt")},
        ShellCase{"nothingSet", "exec \"$0\" $LOG $KEEP", banner + usageLine(programPath()),
                  nothingTypedLine()},
        ShellCase{"hexadecimalOfLettersUnquoted", "exec \"$0\" log.txt $FF",
                  banner + usageLine(programPath()), noLineCountLine("log.txt")},
        ShellCase{"hexadecimalOfADigitUnquoted", "exec \"$0\" log.txt $3E8 1",
                  banner + lineCountLine, hexadecimalCountLeft()},
        ShellCase{"hexadecimalInDoubleQuotes", "exec \"$0\" log.txt \"$FF\" 1",
                  banner + lineCountLine,
                  lineCountErrors("log.txt", {"", "", "''", 0, true})},
        ShellCase{"hexadecimalInSingleQuotes", "exec \"$0\" log.txt '$3E8'",
                  notNecessaryOutput("log.txt"), ""}),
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
