// Finished cuts on real files: what lands on standard output byte for byte, the exit status, and
// what lies on disk under the file's name and the temporary name afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "io/line_reader.h"
#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

// The percentages of tail mode are sampled from a generator that starts afresh in every run, so
// the displays depend on the two counts alone.
struct ProgressCase {
  int total;
  int kept;
  // The percentages in the order they are displayed. Repeats count: 200 lines cut to 100 show 50
  // twice and 100 twice, and leaving one out would fail the comparison.
  std::vector<int> shown;
};

// GoogleTest finds PrintTo through the namespace of its argument and uses it to name the row in a
// failure message; without it the row would be printed as raw bytes.
void PrintTo(const ProgressCase& row, std::ostream* out) {
  *out << row.total << " lines, keep " << row.kept;
}

// The fixture holds no state. Each test makes its own scratch directory, so rows can run in any
// order or alone.
class TailProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(TailProgressTest, ShowsThePercentagesOfTheCountsAndKeepsTheLastLines) {
  const ProgressCase& counts = GetParam();
  ScratchDirectory directory;
  writeFile(directory / "log.txt", numberedLines(1, counts.total));
  ProgramRun run = runLopline(directory.path(), {"log.txt", std::to_string(counts.kept)});
  EXPECT_EQ(run.output, tailOutput("log.txt", std::to_string(counts.kept),
                                   counts.total - counts.kept, counts.shown));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      snapshot(directory.path()),
      (DiskSnapshot{{"log.txt", numberedLines(counts.total - counts.kept + 1, counts.total)}}));
}

// The parentheses matter: repeated(1, 10) is ten ones, whereas braces would make a vector of the
// two numbers 10 and 1.
std::vector<int> repeated(int value, int times) { return std::vector<int>(times, value); }

// Appends the parts in the order given, so that a long display can be written as runs and single
// values. For 1000 lines cut to 10 that is ten times 1, eleven values from 11 to 95 and seven
// times 100, 28 displays in all.
std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TailProgressTest,
    ::testing::Values(ProgressCase{2, 1, {50}}, ProgressCase{3, 1, {33}}, ProgressCase{3, 2, {100}},
                      ProgressCase{4, 2, {50, 100}}, ProgressCase{5, 1, {20}},
                      ProgressCase{10, 3, {30, 100}}, ProgressCase{200, 1, {1, 53, 85, 87}},
                      ProgressCase{200, 100, {50, 50, 73, 74, 99, 100, 100}},
                      ProgressCase{1000, 10,
                                   joined({repeated(1, 10),
                                           {11, 17, 17, 32, 36, 58, 59, 71, 78, 94, 95},
                                           repeated(100, 7)})},
                      ProgressCase{1005, 1000,
                                   joined({{14, 15, 20, 32, 52, 79}, repeated(100, 7)})}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in these names, and they must differ
      // within the suite. Both counts are needed for that: 200Keep1 and 200Keep100 share their
      // total.
      return std::to_string(info.param.total) + "Keep" + std::to_string(info.param.kept);
    });

// One file's cut: its bytes before and after, in either mode.
struct ContentCase {
  const char* title;
  // A function rather than a string, so that a row of several megabytes is built only when its
  // test asks for it and not kept in memory with the table.
  std::function<std::string()> content;
  int kept;
  // The rows name their fields with designated initializers, which must follow the order of
  // declaration: moving a field here breaks the rows that name it.
  bool head = false;
  std::function<std::string()> expected;
  // Read in tail mode only, because the head output shows no such number. The default suits a file
  // with one line more than is kept, such as three lines cut to two.
  long removed = 1;             // the line count minus the kept lines
  std::vector<int> shown = {};  // tail mode only
};

void PrintTo(const ContentCase& row, std::ostream* out) { *out << row.title; }

class ContentTest : public ::testing::TestWithParam<ContentCase> {};

// A CR, with or without an LF after it, ends a line; an LF alone is text. So "a\rb\rc\r" cut to 2
// has three lines and leaves "b\r\nc\r\n", and "a\r\r\nb\r\n" has an empty second line, which
// leaves "\r\nb\r\n". A last line without an end counts as a line and gets CR LF when it is kept.
TEST_P(ContentTest, WritesTheKeptLinesWithCrLf) {
  const ContentCase& cut = GetParam();
  ScratchDirectory directory;
  writeFile(directory / "log.txt", cut.content());
  std::vector<std::string> arguments{"log.txt", std::to_string(cut.kept)};
  // The mode argument is left out for tail mode rather than given as 0, so these rows also run the
  // two-argument form of the command.
  if (cut.head) arguments.push_back("1");
  ProgramRun run = runLopline(directory.path(), arguments);
  EXPECT_EQ(run.output,
            cut.head ? headOutput("log.txt", std::to_string(cut.kept))
                     : tailOutput("log.txt", std::to_string(cut.kept), cut.removed, cut.shown));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.status, 0);
  expectSameDisk(snapshot(directory.path()), {{"log.txt", cut.expected()}});
}

// The closure holds its own copy of the bytes, since it is called long after this function has
// returned; a reference to the parameter would dangle. A literal converted to std::string ends at
// its first zero byte, so the row that begins with one builds its string with an explicit length
// of 12.
auto text(std::string bytes) {
  return [bytes] { return bytes; };
}

// Places bytes exactly at a block's edge. At the start of a file, fileBlockSize - 1 bytes and a CR
// fill the first block, and the LF opens the second. With "a\r\n" in front, fileBlockSize - 5
// bytes and CR LF make 3 + (fileBlockSize - 5) + 2 = fileBlockSize, so the 0x1A after them is the
// first byte of the second block.
std::string repeatedByte(std::size_t count, char byte) { return std::string(count, byte); }

// Decimal sizes, 100,000 and 5,000,000 bytes, so these lines do not end on a multiple of a power
// of two such as 65536.
constexpr std::size_t hundredKilobytes = 100 * 1000;
constexpr std::size_t fiveMegabytes = 5 * 1000 * 1000;
// The file is read in blocks of fileBlockSize bytes; a CR that ends one block and the LF that
// begins the next are still one line end.

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ContentTest,
    ::testing::Values(ContentCase{.title = "loneCarriageReturns",
                                  .content = text("a\rb\rc\r"),
                                  .kept = 2,
                                  .expected = text("b\r\nc\r\n"),
                                  .shown = {100}},
                      ContentCase{.title = "mixedEndsAndNoneAtTheEnd",
                                  .content = text("a\r\nb\rc"),
                                  .kept = 2,
                                  .expected = text("b\r\nc\r\n"),
                                  .shown = {100}},
                      ContentCase{.title = "lastLineWithoutEndKeptInHead",
                                  .content = text("a\rb\r\nc"),
                                  .kept = 2,
                                  .head = true,
                                  .expected = text("a\r\nb\r\n")},
                      ContentCase{.title = "lineFeedAloneStaysInTheLine",
                                  .content = text("a\nx\r\nb\r\nc\r\n"),
                                  .kept = 2,
                                  .head = true,
                                  .expected = text("a\nx\r\nb\r\n")},
                      ContentCase{.title = "carriageReturnTwiceMakesAnEmptyLine",
                                  .content = text("a\r\r\nb\r\n"),
                                  .kept = 2,
                                  .expected = text("\r\nb\r\n"),
                                  .shown = {100}},
                      ContentCase{.title = "lineFeedBeforeCarriageReturn",
                                  .content = text("a\n\rb\r\n"),
                                  .kept = 1,
                                  .expected = text("b\r\n"),
                                  .shown = {50}},
                      ContentCase{.title = "anyOtherByteUnchanged",
                                  .content = text(std::string("\0\xFF\r\nz\x80\t\r\nq\r\n", 12)),
                                  .kept = 2,
                                  .expected = text("z\x80\t\r\nq\r\n"),
                                  .shown = {100}},
                      ContentCase{.title = "lineEndAcrossTheFirstBufferOf128",
                                  .content = text(repeatedByte(127, 'x') + "\r\nb\r\nc\r\n"),
                                  .kept = 2,
                                  .expected = text("b\r\nc\r\n"),
                                  .shown = {100}}),
    [](const auto& info) { return std::string(info.param.title); });

// A line of any length is copied whole, in either mode, and a long line that is dropped takes
// nothing of its neighbours with it.
INSTANTIATE_TEST_SUITE_P(
    LongLines, ContentTest,
    ::testing::Values(
        ContentCase{
            .title = "hundredKilobyteLineKeptInTail",
            .content =
                [] { return "short\r\n" + repeatedByte(hundredKilobytes, 'L') + "\r\nend\r\n"; },
            .kept = 2,
            .expected = [] { return repeatedByte(hundredKilobytes, 'L') + "\r\nend\r\n"; },
            .shown = {100}},
        ContentCase{
            .title = "hundredKilobyteLineKeptInHead",
            .content =
                [] { return "short\r\n" + repeatedByte(hundredKilobytes, 'L') + "\r\nend\r\n"; },
            .kept = 2,
            .head = true,
            .expected = [] { return "short\r\n" + repeatedByte(hundredKilobytes, 'L') + "\r\n"; }},
        ContentCase{
            .title = "fiveMegabyteLineKeptInTail",
            .content =
                [] { return "short\r\n" + repeatedByte(fiveMegabytes, 'M') + "\r\nend\r\n"; },
            .kept = 2,
            .expected = [] { return repeatedByte(fiveMegabytes, 'M') + "\r\nend\r\n"; },
            .shown = {100}},
        ContentCase{
            .title = "fiveMegabyteLineKeptInHead",
            .content = [] { return repeatedByte(fiveMegabytes, 'M') + "\r\nnext\r\nend\r\n"; },
            .kept = 2,
            .head = true,
            .expected = [] { return repeatedByte(fiveMegabytes, 'M') + "\r\nnext\r\n"; }},
        ContentCase{.title = "fiveMegabyteLastLineWithoutEnd",
                    .content = [] { return "first\r\n" + repeatedByte(fiveMegabytes, 'M'); },
                    .kept = 1,
                    .expected = [] { return repeatedByte(fiveMegabytes, 'M') + "\r\n"; },
                    .shown = {50}},
        ContentCase{.title = "fiveMegabyteLineDropped",
                    .content = [] { return repeatedByte(fiveMegabytes, 'M') + "\r\nb\r\nc\r\n"; },
                    .kept = 2,
                    .expected = text("b\r\nc\r\n"),
                    .shown = {100}},
        ContentCase{.title = "lineEndAcrossALargeBlockInTail",
                    .content = [] { return repeatedByte(fileBlockSize - 1, 'x') + "\r\nb\r\nc\r\n"; },
                    .kept = 2,
                    .expected = text("b\r\nc\r\n"),
                    .shown = {100}},
        ContentCase{.title = "lineEndAcrossALargeBlockInHead",
                    .content = [] { return repeatedByte(fileBlockSize - 1, 'x') + "\r\nb\r\nc\r\n"; },
                    .kept = 2,
                    .head = true,
                    .expected = [] { return repeatedByte(fileBlockSize - 1, 'x') + "\r\nb\r\n"; }},
        ContentCase{.title = "loneCarriageReturnEndsALargeBlock",
                    .content = [] { return repeatedByte(fileBlockSize - 1, 'x') + "\rb\r\nc\r\n"; },
                    .kept = 2,
                    .expected = text("b\r\nc\r\n"),
                    .shown = {100}},
        // The counts of the short-line cases, on a megabyte of lines: the same percentages.
        ContentCase{.title = "thousandWideLinesKeepTen",
                    .content = [] { return wideLines(1, 1000, 1000); },
                    .kept = 10,
                    .expected = [] { return wideLines(991, 1000, 1000); },
                    .removed = 990,
                    .shown = joined({repeated(1, 10),
                                     {11, 17, 17, 32, 36, 58, 59, 71, 78, 94, 95},
                                     repeated(100, 7)})},
        ContentCase{.title = "thousandWideLinesKeepTenInHead",
                    .content = [] { return wideLines(1, 1000, 1000); },
                    .kept = 10,
                    .head = true,
                    .expected = [] { return wideLines(1, 10, 1000); },
                    .removed = 990}),
    [](const auto& info) { return std::string(info.param.title); });

// The first 0x1A ends the text: in tail mode it and everything behind it follow the last kept
// line unchanged; in head mode they go with the lines cut off.
INSTANTIATE_TEST_SUITE_P(
    EndMark, ContentTest,
    ::testing::Values(
        ContentCase{.title = "restFollowsInTail",
                    .content = text("a\r\nb\r\nc\r\n\x1Arest\r\nmore"),
                    .kept = 2,
                    .expected = text("b\r\nc\r\n\x1Arest\r\nmore"),
                    .shown = {100}},
        ContentCase{.title = "markInsideTheLastLine",
                    .content = text("a\r\nb\r\nc\x1Axyz\r\n"),
                    .kept = 2,
                    .expected = text("b\r\nc\r\n\x1Axyz\r\n"),
                    .shown = {100}},
        ContentCase{.title = "markBetweenCarriageReturnAndLineFeed",
                    .content = text("a\r\nb\r\nc\r\x1A\n"),
                    .kept = 2,
                    .expected = text("b\r\nc\r\n\x1A\n"),
                    .shown = {100}},
        ContentCase{.title = "markAlone",
                    .content = text("a\r\nb\r\nc\r\n\x1A"),
                    .kept = 2,
                    .expected = text("b\r\nc\r\n\x1A"),
                    .shown = {100}},
        ContentCase{.title = "laterMarksAreText",
                    .content = text("a\r\nb\r\nc\r\n\x1Ax\x1Ay\r\nz"),
                    .kept = 2,
                    .expected = text("b\r\nc\r\n\x1Ax\x1Ay\r\nz"),
                    .shown = {100}},
        ContentCase{
            .title = "restBeyondLargeBlocks",
            .content =
                [] {
                  // The mark lies at offset 3 + 200000 + 2 = 200005. One of the two lines before
                  // it is dropped, and the mark with its 300,000 bytes follows the kept line with
                  // no line end added, which leaves 200000 + 2 + 1 + 300000 = 500,003 bytes.
                  return "a\r\n" + repeatedByte(200000, 'b') + "\r\n\x1A" +
                         repeatedByte(300000, 'z');
                },
            .kept = 1,
            .expected =
                [] { return repeatedByte(200000, 'b') + "\r\n\x1A" + repeatedByte(300000, 'z'); },
            .shown = {50}},
        ContentCase{.title = "restCutInHead",
                    .content = text("a\r\nb\r\nc\r\n\x1Arest\r\nmore"),
                    .kept = 2,
                    .head = true,
                    .expected = text("a\r\nb\r\n")},
        ContentCase{
            .title = "markOpensALargeBlock",
            .content =
                [] { return "a\r\n" + repeatedByte(fileBlockSize - 5, 'x') + "\r\n\x1Azz\r\n"; },
            .kept = 1,
            .expected = [] { return repeatedByte(fileBlockSize - 5, 'x') + "\r\n\x1Azz\r\n"; },
            .shown = {50}},
        ContentCase{.title = "markInsideAKeptLineInHead",
                    .content = text("a\r\nb\x1A\r\nc\r\n"),
                    .kept = 1,
                    .head = true,
                    .expected = text("a\r\n")}),
    [](const auto& info) { return std::string(info.param.title); });

struct UnchangedCase {
  const char* title;
  // Where a c follows the end mark, the rows split the literal after \x1A: a hexadecimal escape
  // takes in every hexadecimal digit behind it, so \x1Ac would be read as one escape and not as
  // two bytes.
  std::function<std::string()> content;
  // Kept as text because it is passed as typed and may be far above the number of lines, up to
  // 2147483647.
  std::string lines;
  // The arguments after the count: none for tail mode, "1" for head mode.
  std::vector<std::string> mode;
  std::string errors = "";  // what standard error tells
};

// What standard error tells of a Unix text file, with the way to cut it.
std::string unixTextLine(const std::string& quoted) {
  // The name is inserted twice, in the message and as the argument of sed, so it must come already
  // quoted for the shell. The sed expression replaces whatever run of CRs ends a line by a single
  // one: "one" gains a CR, while a line that already ends in CR LF keeps just the one it has.
  return "lopline: " + quoted + ": its lines end in LF with no CR, so it is one line to lopline "
         "and was left as it is; to cut it, give its lines CR LF ends first: sed -i "
         "'s/\\r*$/\\r/' " + quoted + "\n";
}

void PrintTo(const UnchangedCase& row, std::ostream* out) { *out << row.title; }

class NotNecessaryTest : public ::testing::TestWithParam<UnchangedCase> {};

// No more lines than asked for: the very same file goes back under its name.
TEST_P(NotNecessaryTest, PutsTheFileBackAsItWas) {
  // A count equal to the number of lines is the edge: three lines with count 3 must not be cut.
  // Only lines before the end mark count, so two lines before it and two behind it are still no
  // more than 2, and an empty file has fewer lines than the smallest count, 1.
  const UnchangedCase& unchanged = GetParam();
  ScratchDirectory directory;
  std::string content = unchanged.content();
  writeFile(directory / "log.txt", content);
  ::chmod((directory / "log.txt").c_str(), 0604);
  // Taken after the change of mode, so that the comparison at the end expects 0604 and not the
  // mode the file was created with.
  struct stat before = statOf(directory / "log.txt");
  std::vector<std::string> arguments{"log.txt", unchanged.lines};
  arguments.insert(arguments.end(), unchanged.mode.begin(), unchanged.mode.end());
  ProgramRun run = runLopline(directory.path(), arguments);
  EXPECT_EQ(run.output, notNecessaryOutput("log.txt"));
  EXPECT_EQ(run.errors, unchanged.errors);
  EXPECT_EQ(run.status, 0);
  expectSameDisk(snapshot(directory.path()), {{"log.txt", content}});
  struct stat after = statOf(directory / "log.txt");
  // Equal bytes could also come from a fresh copy. The same inode number, compared while nothing
  // else in the directory was replaced, tells that the file itself is back under its name.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    FewLines, NotNecessaryTest,
    ::testing::Values(
        UnchangedCase{"exactlyAsManyInTail", text("a\r\nb\r\nc\r\n"), "3", {}},
        UnchangedCase{"exactlyAsManyInHead", text("a\r\nb\r\nc\r\n"), "3", {"1"}},
        UnchangedCase{"fewer", text("a\r\nb\r\nc"), "5", {}},
        UnchangedCase{"largestCount", text("a\r\nb\r\nc\r\n"), "2147483647", {}},
        UnchangedCase{"emptyFileInTail", text(""), "1", {}},
        UnchangedCase{"emptyFileInHead", text(""), "1", {"1"}},
        UnchangedCase{"onlyTheEndMark", text("\x1A"), "1", {}},
        UnchangedCase{"lineFeedsEndNoLine", text("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"), "1", {},
                      unixTextLine("log.txt")},
        UnchangedCase{"lineFeedsEndNoLineInHead", text("1\n2\n"), "5", {"1"},
                      unixTextLine("log.txt")},
        // One CR anywhere, even at the very end, makes it DOS text of one line.
        UnchangedCase{"lineFeedsAndOneCr", text("1\n2\n3\r\n"), "1", {}},
        UnchangedCase{"lineFeedsAndACrFarOn",
                      [] { return repeatedByte(300000, '\n') + "\r"; }, "1", {}},
        // What follows the end mark is looked at too: a CR there makes no Unix text.
        UnchangedCase{"lineFeedsAndACrBehindTheEndMark",
                      text("a\nb\n\x1A"
                           "c\r\n"),
                      "1",
                      {}},
        UnchangedCase{"lineFeedsBehindTheEndMark",
                      [] {
                        // There are 600,000 LFs and no CR on either side of the mark, so the hint
                        // is expected. A CR anywhere, even behind the mark, would silence it,
                        // which means that the whole file has to be looked at before the hint is
                        // given.
                        return repeatedByte(300000, '\n') + "\x1A" + repeatedByte(300000, '\n');
                      },
                      "1", {}, unixTextLine("log.txt")},
        UnchangedCase{"oneLineWithoutLineEnds", text("just text"), "1", {}},
        UnchangedCase{"linesBehindTheEndMarkDoNotCount",
                      text("a\r\nb\r\n\x1A"
                           "c\r\nd\r\n"),
                      "2",
                      {}},
        UnchangedCase{"linesBehindTheEndMarkDoNotCountInHead",
                      text("a\r\nb\r\n\x1A"
                           "c\r\nd\r\n"),
                      "2",
                      {"1"}},
        UnchangedCase{
            "oneFiveMegabyteLine", [] { return repeatedByte(fiveMegabytes, 'M'); }, "1", {}}),
    [](const auto& info) { return std::string(info.param.title); });

// A Unix text file is one line to lopline: standard error tells the way to cut it, and that
// way, run as it is written there, gives the file CR LF ends that the next run cuts.
TEST(UnixText, TheWayThatStandardErrorTellsCutsTheFile) {
  // The blank in the directory name makes the hint carry quotes, so the command taken from it
  // works only if the quoting holds in a real shell.
  ScratchDirectory directory;
  std::filesystem::create_directories(directory / "my logs");
  writeFile(directory / "my logs/f.log", "one\ntwo\r\nthree\n");
  writeFile(directory / "my logs/g.log", "one\ntwo\nthree\n");
  // One CR is enough to keep the hint away. The file is two lines to lopline, "one\ntwo" and
  // "three\n", so a count of 2 leaves nothing to cut either.
  ProgramRun dosWithLineFeeds = runLopline(directory.path(), {"my logs/f.log", "2"});
  EXPECT_EQ(dosWithLineFeeds.errors, "");
  ProgramRun unix = runLopline(directory.path(), {"my logs/g.log", "2"});
  EXPECT_EQ(unix.output, notNecessaryOutput("my logs/g.log"));
  EXPECT_EQ(unix.errors, unixTextLine("'my logs/g.log'"));
  EXPECT_EQ(unix.status, 0);
  const std::string said = "CR LF ends first: ";
  std::size_t way = unix.errors.find(said);
  // Must stop the test here: npos plus the 18 characters of said would wrap round to 17, and text
  // from the middle of the message would be handed to the shell.
  ASSERT_NE(way, std::string::npos);
  std::string command = unix.errors.substr(way + said.size());
  command.pop_back();  // the line feed
  // The hint names the file relative to the directory of the run, so the shell has to go there
  // first. The && keeps sed from running in the test's own directory if cd fails.
  std::string inDirectory = "cd '" + directory.path().string() + "' && " + command;
  // std::system gives the wait status of the shell, which is 0 only when the command ran and ended
  // with status 0.
  ASSERT_EQ(std::system(inDirectory.c_str()), 0) << command;
  // Each of the three LF ends is now CR LF. The file thus has three lines instead of one, and the
  // same arguments that left it alone before now remove one line.
  EXPECT_EQ(readFile(directory / "my logs/g.log"), "one\r\ntwo\r\nthree\r\n");
  ProgramRun cut = runLopline(directory.path(), {"my logs/g.log", "2"});
  EXPECT_EQ(cut.output, tailOutput("my logs/g.log", "2", 1, {100}));
  EXPECT_EQ(cut.errors, "");
  EXPECT_EQ(readFile(directory / "my logs/g.log"), "two\r\nthree\r\n");
}

// The expected listing of a run directory in which `name`, with any directories on its way,
// holds `bytes`.
DiskSnapshot fileAt(const std::filesystem::path& typed, const std::string& bytes) {
  // The listing has plain relative names, so the dots are taken out first: "./dot/./x.log" becomes
  // "dot/x.log".
  std::filesystem::path name = typed.lexically_normal();
  DiskSnapshot expected{{name.string(), bytes}};
  // Adds each directory on the way: for "a/b/f" first "a/b", then "a", whose parent is empty and
  // ends the loop. The name must be relative, because the parent of "/" is "/" again and the loop
  // would not end.
  for (std::filesystem::path up = name.parent_path(); !up.empty(); up = up.parent_path()) {
    expected[up.string()] = "<directory>";
  }
  return expected;
}

struct NameCase {
  const char* title;
  std::string name;
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.title; }

class NameTest : public ::testing::TestWithParam<NameCase> {};

// The name as typed names the file, whole, wherever it lies; the messages show it as typed.
TEST_P(NameTest, CutsTheFileTheWholeNameNames) {
  const std::string& name = GetParam().name;
  ScratchDirectory directory;
  // For a name without directories the parent is the scratch directory itself, which exists
  // already; create_directories accepts that and does nothing.
  std::filesystem::create_directories((directory.path() / name).parent_path());
  writeFile(directory.path() / name, numberedLines(1, 3));
  ProgramRun run = runLopline(directory.path(), {name, "2"});
  // The output must show the name just as typed, dots included, whereas the listing checked below
  // has it in normal form.
  EXPECT_EQ(run.output, tailOutput(name, "2", 1, {100}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(snapshot(directory.path()), fileAt(name, numberedLines(2, 3)));
}

// The longest name has 251 + 4 = 255 bytes, the usual limit for one name on Linux file systems, so
// nothing could be added to it to form another name. The byte 0xFE does not occur in UTF-8, so the
// first row also asks that names be passed through as bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(
        NameCase{"blankAndHighBytes", "my log \xE9\xFE.txt"},
        NameCase{"twoHundredCharacters", std::string(196, 'n') + ".log"},
        NameCase{"longestTheSystemAllows", std::string(251, 'n') + ".log"},
        NameCase{"inAnotherDirectory", "logs/x.log"},
        NameCase{"longPathThroughDirectories",
                 "a-directory-with-a-rather-long-name-0123456789/"
                 "another-directory-with-a-long-name-abcdefghij/and-a-file-at-the-end.log"},
        NameCase{"dotsInThePath", "./dot/./x.log"}),
    [](const auto& info) { return std::string(info.param.title); });

// Another hard link to the file keeps the former content: only the name given is cut.
TEST(HardLink, OtherNameKeepsTheFormerContent) {
  ScratchDirectory directory;
  writeFile(directory / "log.txt", numberedLines(1, 3));
  // Both names lead to one inode. Cutting it in place would change other.txt too; the expected
  // result needs a new file under log.txt.
  std::filesystem::create_hard_link(directory / "log.txt", directory / "other.txt");
  ProgramRun run = runLopline(directory.path(), {"log.txt", "2"});
  EXPECT_EQ(run.output, tailOutput("log.txt", "2", 1, {100}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(snapshot(directory.path()),
            (DiskSnapshot{{"log.txt", numberedLines(2, 3)}, {"other.txt", numberedLines(1, 3)}}));
  // The count falls from 2 to 1 because log.txt now names another file. A 2 here would mean that
  // the former file still had a second name somewhere.
  EXPECT_EQ(statOf(directory / "other.txt").st_nlink, 1u);
}

class PermissionTest : public ::testing::TestWithParam<mode_t> {};

// The new file is born with the former file's permission bits, special bits included.
TEST_P(PermissionTest, NewFileTakesThePermissionBitsOfTheFormerOne) {
  // Each mode gets a directory and a file of its own, since the first cut leaves only two lines
  // and a second with the same count would find nothing to do.
  for (bool head : {false, true}) {
    SCOPED_TRACE(head ? "head" : "tail");
    ScratchDirectory directory;
    writeFile(directory / "log.txt", numberedLines(1, 3));
    ASSERT_EQ(::chmod((directory / "log.txt").c_str(), GetParam()), 0);
    std::vector<std::string> arguments{"log.txt", "2"};
    if (head) arguments.push_back("1");
    ProgramRun run = runLopline(directory.path(), arguments);
    EXPECT_EQ(run.status, 0);
    struct stat info = statOf(directory / "log.txt");
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask keeps the nine permission bits and the three special ones and drops the file type:
    // a regular file with 0644 has the st_mode 0100644.
    EXPECT_EQ(info.st_mode & 07777, GetParam()) << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(whatLiesAt(directory / "log.txt"), head ? numberedLines(1, 2) : numberedLines(2, 3));
  }
}

// 0400 lets not even the owner open the file for writing, yet the new file must be filled and end
// up with that mode. 02755, 01644 and 04750 carry the set-group-id, sticky and set-user-id bit.
INSTANTIATE_TEST_SUITE_P(Modes, PermissionTest,
                         ::testing::Values(0600, 0640, 0644, 0755, 0400, 0666, 02755, 01644, 04750),
                         [](const auto& info) {
                           char octal[8];
                           // Four octal digits with leading zeros, as in mode0600 and mode4750;
                           // with the closing zero byte they fit in the eight characters.
                           std::snprintf(octal, sizeof octal, "%04o", info.param);
                           return std::string("mode") + octal;
                         });

TEST(Ownership, NewFileBelongsToTheOwnerAndGroupOfTheFormerOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  ScratchDirectory directory;
  writeFile(directory / "log.txt", numberedLines(1, 3));
  // Numeric ids need no account on the machine. They differ from root's 0, so a new file that was
  // merely created by the run and not given away would show. The mode is set after the owner,
  // because a change of owner may clear the set-group-id bit.
  ASSERT_EQ(::chown((directory / "log.txt").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod((directory / "log.txt").c_str(), 02640), 0);
  ProgramRun run = runLopline(directory.path(), {"log.txt", "2"});
  EXPECT_EQ(run.status, 0);
  struct stat info = statOf(directory / "log.txt");
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 5678u);
  // Giving a file away clears its set-group-id bit unless the bits are set after.
  EXPECT_EQ(info.st_mode & 07777, 02640u) << std::oct << (info.st_mode & 07777);
  EXPECT_EQ(whatLiesAt(directory / "log.txt"), numberedLines(2, 3));
}

struct TerminalCase {
  const char* title;
  std::vector<std::string> arguments;
  // Written for each row, also for those that never name log.txt, such as the run without
  // arguments; its listing is compared there too.
  std::string content;  // of log.txt
  std::function<std::string()> output;
  int status;
  std::string errors = "";
};

void PrintTo(const TerminalCase& row, std::ostream* out) { *out << row.title; }

class TerminalTest : public ::testing::TestWithParam<TerminalCase> {};

// On a console every text and every backspace goes out as written: the same bytes as a file or
// a pipe receives in blocks.
TEST_P(TerminalTest, ConsoleFileAndPipeReceiveTheSameBytes) {
  // Here run is the table's row, not a finished run. Each of the four ways to run gets its own
  // directory, because a cut changes log.txt and a later run on the same file would have nothing
  // left to remove. The first result is checked against the row, and the file and pipe runs are
  // then checked against the first.
  const TerminalCase& run = GetParam();
  ScratchDirectory onTerminal;
  writeFile(onTerminal / "log.txt", run.content);
  ProgramRun shown = runLoplineOnTerminal(onTerminal.path(), run.arguments);
  EXPECT_EQ(shown.output, run.output());
  EXPECT_EQ(shown.errors, run.errors);
  EXPECT_EQ(shown.status, run.status);

  // Standard error on the same terminal, as from an interactive shell: its line comes after the
  // last byte of standard output.
  ScratchDirectory bothOnTerminal;
  writeFile(bothOnTerminal / "log.txt", run.content);
  ProgramRun both =
      runLoplineOnTerminal(bothOnTerminal.path(), run.arguments, TerminalErrors::onTheTerminal);
  // With one terminal for both streams the order shows in the bytes: any output still held back
  // when the error line is written would land behind it and fail this comparison.
  EXPECT_EQ(both.output, run.output() + run.errors);
  EXPECT_EQ(both.status, run.status);

  ScratchDirectory toFile;
  writeFile(toFile / "log.txt", run.content);
  ProgramRun redirected = runLopline(toFile.path(), run.arguments);
  EXPECT_EQ(redirected.output, shown.output);
  EXPECT_EQ(redirected.errors, shown.errors);
  EXPECT_EQ(redirected.status, shown.status);
  // The kind of output must make no difference to the disk: what is left after the terminal run is
  // the same as after the run into a file.
  EXPECT_EQ(snapshot(onTerminal.path()), snapshot(toFile.path()));

  ScratchDirectory toPipe;
  writeFile(toPipe / "log.txt", run.content);
  ProgramRun piped = runLoplineIntoPipe(toPipe.path(), run.arguments);
  EXPECT_EQ(piped.output, shown.output);
  EXPECT_EQ(piped.errors, shown.errors);
  EXPECT_EQ(piped.status, shown.status);
  EXPECT_EQ(snapshot(onTerminal.path()), snapshot(toPipe.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TerminalTest,
    ::testing::Values(
        TerminalCase{"usage", {}, "", [] { return banner + usageLine(programPath()); }, 0,
                     nothingTypedLine()},
        TerminalCase{"lineCount", {"log.txt", "0"}, "a\r\n",
                     [] { return banner + lineCountLine; }, 0,
                     "lopline: log.txt: the line count 0 is below 1; a line count is how many "
                     "lines to keep: a whole number from 1 to 2147483647, decimal or hexadecimal "
                     "after a dollar sign\n"},
        TerminalCase{"tail",
                     {"log.txt", "100"},
                     numberedLines(1, 200),
                     [] {
                       // The same seven values as for 200 lines cut to 100 in the table of counts
                       // above, since the display depends on the two counts and not on where the
                       // output goes.
                       return tailOutput("log.txt", "100", 100, {50, 50, 73, 74, 99, 100, 100});
                     },
                     0},
        TerminalCase{"head",
                     {"log.txt", "2", "1"},
                     numberedLines(1, 3),
                     [] { return headOutput("log.txt", "2"); },
                     0},
        TerminalCase{"notNecessary",
                     {"log.txt", "3"},
                     numberedLines(1, 3),
                     [] { return notNecessaryOutput("log.txt"); },
                     0},
        TerminalCase{"missingFile", {"missing.log", "3"}, "", [] { return banner + failureLine; },
                     1, "lopline: missing.log: No such file or directory\n"},
        TerminalCase{"unixText", {"log.txt", "3"}, "a\nb\n",
                     [] { return notNecessaryOutput("log.txt"); }, 0,
                     "lopline: log.txt: its lines end in LF with no CR, so it is one line to "
                     "lopline and was left as it is; to cut it, give its lines CR LF ends first: "
                     "sed -i 's/\\r*$/\\r/' log.txt\n"}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
