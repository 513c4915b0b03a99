// The command line: the numbers typed on it, as the line count and as the mode, and the
// arguments as lopline asks for them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/arguments.h"

namespace lopline {
namespace {

// One row of the table: a text, the whole 32-bit value it parses to, and what remains of that
// value once only its low 16 bits count. The two differ as soon as the value leaves the 16-bit
// range: "65537" parses to 65537 but gives mode 1.
struct NumberCase {
  const char* text;
  std::int32_t parsed;
  std::int16_t mode;  // what the third argument makes of the text: its low 16 bits
};

// GoogleTest prints a parameter through this operator when a row fails. Without it the row would
// show as raw bytes, with a pointer among them, and not as the typed text.
std::ostream& operator<<(std::ostream& out, const NumberCase& number) {
  return out << '"' << number.text << '"';
}

// The cast keeps the low 16 bits and reads them as signed, so 32768 turns into -32768 and 65536
// into 0.
std::int16_t modeOf(std::string_view text) { return static_cast<std::int16_t>(parseInteger(text)); }

class ParseIntegerTable : public ::testing::TestWithParam<NumberCase> {};

// Both checks are EXPECT, so a row whose number is wrong still reports its mode.
TEST_P(ParseIntegerTable, GivesTheNumberAndTheMode) {
  const NumberCase& number = GetParam();
  EXPECT_EQ(parseInteger(number.text), number.parsed);
  EXPECT_EQ(modeOf(number.text), number.mode);
}

// Typical argument texts: anything that is not a whole number reads as 0.
const NumberCase numberCases[] = {
    {"", 0, 0},
    {"abc", 0, 0},
    {"12abc", 0, 0},
    {" 12", 12, 12},
    {"   12", 12, 12},
    {"12 ", 0, 0},
    {"\t12", 0, 0},
    {" ", 0, 0},
    {"7", 7, 7},
    {"+7", 7, 7},
    {"007", 7, 7},
    {"-5", -5, -5},
    {"-0", 0, 0},
    {"-", 0, 0},
    {"+", 0, 0},
    {"--5", 0, 0},
    {"+-5", 0, 0},
    {"- 5", 0, 0},
    {"$1F", 31, 31},
    {"$1f", 31, 31},
    {"$", 0, 0},
    {"$G", 0, 0},
    {"$-1", 0, 0},
    {"$+1", 0, 0},
    {"$1F ", 0, 0},
    {" $A", 10, 10},
    {"-$10", -16, -16},
    {"+$10", 16, 16},
    {"$FFFFFFFF", -1, -1},
    {"$80000000", -2147483647 - 1, 0},
    {"-$FFFFFFFF", 1, 1},
    {"-$80000000", -2147483647 - 1, 0},
    {"$100000000", 0, 0},
    {"$000000001", 1, 1},
    {"$0000000000000000FFFFFFFF", -1, -1},
    {"1.5", 0, 0},
    {"5.", 0, 0},
    {"1e3", 0, 0},
    {"0x1F", 0, 0},
    {"2147483647", 2147483647, -1},
    {"2147483648", 0, 0},
    {"+2147483648", 0, 0},
    {"-2147483648", -2147483647 - 1, 0},
    {"-2147483649", 0, 0},
    {"0000000000002147483647", 2147483647, -1},
    {"99999999999", 0, 0},
    {"18446744073709551617", 0, 0},
    {"65536", 65536, 0},
    {"65537", 65537, 1},
    {"$10001", 65537, 1},
    {"-65535", -65535, 1},
    {"32768", 32768, -32768},
    {"65535", 65535, -1},
};

// Each row becomes a test of its own, so one wrong text does not hide the rows after it.
INSTANTIATE_TEST_SUITE_P(TypicalTexts, ParseIntegerTable, ::testing::ValuesIn(numberCases));

// The length 3 is passed by hand because a string_view made from the bare literal would stop at
// the NUL and hold only "12".
TEST(ParseIntegerTest, NulByteIsNoDigitAndNoBlank) {
  // The text is taken by its length, not up to a NUL.
  EXPECT_EQ(parseInteger(std::string_view("12\0", 3)), 0);
  // The literal is split in two on purpose: written together, "\012" would be a single octal
  // escape, the newline byte.
  EXPECT_EQ(parseInteger(std::string_view("\0" "12", 3)), 0);
}

// Index 0 is the program path and is not counted, so four typed arguments give a count of 4 and
// the last one sits at index 4. Quote marks within an argument are part of its text.
TEST(ArgumentsTest, CountsTypedArgumentsAndGivesEachWhole) {
  Arguments arguments("/usr/bin/lopline", {"my file.txt", "\"5\"", "1", "extra"});
  EXPECT_EQ(arguments.argumentCount(), 4);
  EXPECT_EQ(arguments.argumentText(0), "/usr/bin/lopline");
  EXPECT_EQ(arguments.argumentText(1), "my file.txt");
  EXPECT_EQ(arguments.argumentText(2), "\"5\"");
  EXPECT_EQ(arguments.argumentText(3), "1");
  EXPECT_EQ(arguments.argumentText(4), "extra");
  // Asked again, the same text.
  EXPECT_EQ(arguments.argumentText(1), "my file.txt");
}

TEST(ArgumentsTest, ArgumentsBeyondTheCountAreEmpty) {
  Arguments arguments("lopline", {"a.txt", "5"});
  EXPECT_EQ(arguments.argumentCount(), 2);
  EXPECT_EQ(arguments.argumentText(3), "");
  EXPECT_EQ(arguments.argumentText(4), "");
  EXPECT_EQ(arguments.argumentText(32767), "");
  // An absent mode reads as 0, so tail mode.
  EXPECT_EQ(modeOf(arguments.argumentText(3)), 0);
}

TEST(ArgumentsTest, NoArgumentsTyped) {
  Arguments arguments("lopline", {});
  EXPECT_EQ(arguments.argumentCount(), 0);
  EXPECT_EQ(arguments.argumentText(1), "");
}

// The path is 300 bytes long, one slash and 299 letters, and loses its last 45. Paths of exactly
// 255 and of 254 bytes come back whole, which pins the limit from both sides.
TEST(ArgumentsTest, ProgramPathIsCutTo255Bytes) {
  std::string path = "/" + std::string(299, 'p');
  Arguments arguments(path, {"x"});
  EXPECT_EQ(arguments.argumentText(0), path.substr(0, 255));
  EXPECT_EQ(Arguments(path.substr(0, 255), {}).argumentText(0), path.substr(0, 255));
  EXPECT_EQ(Arguments(path.substr(0, 254), {}).argumentText(0), path.substr(0, 254));
}

// The path has no part in the count: two typed arguments give 2 whatever index 0 holds.
TEST(ArgumentsTest, UnknownProgramPathIsEmpty) {
  Arguments arguments("", {"a.txt", "5"});
  EXPECT_EQ(arguments.argumentText(0), "");
  EXPECT_EQ(arguments.argumentCount(), 2);
}

}  // namespace
}  // namespace lopline
