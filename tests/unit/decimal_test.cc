// The decimal text of the shown percentage and of the removed count.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "text/decimal.h"

namespace lopline {
namespace {

struct DecimalCase {
  std::int64_t value;
  const char* text;
};

// The smallest 64-bit value is the hard row: its magnitude does not fit a signed 64-bit integer,
// so a formatter that simply negates it first would overflow.
TEST(FormatDecimalTest, SignThenDigitsWithoutPadding) {
  const DecimalCase cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {10, "10"},
      {-10, "-10"},
      {100, "100"},
      {-72, "-72"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
      {2147483648LL, "2147483648"},
      {-1000000000000LL, "-1000000000000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const DecimalCase& decimal : cases) {
    EXPECT_EQ(formatDecimal(decimal.value), decimal.text) << decimal.value;
  }
}

TEST(FormatDecimalTest, EveryPowerOfTenAndItsNeighbours) {
  std::int64_t power = 1;
  std::string digits = "1";
  for (int exponent = 0; exponent <= 18; ++exponent) {
    EXPECT_EQ(formatDecimal(power), digits);
    EXPECT_EQ(formatDecimal(-power), "-" + digits);
    // At exponent 2 this checks 99 against "99". Exponent 0 needs its own text, as 1 - 1 is 0
    // while a string of no nines is empty.
    EXPECT_EQ(formatDecimal(power - 1), exponent == 0 ? "0" : std::string(exponent, '9'));
    // Ten to the 18th is the last power that fits; one more multiplication would overflow the
    // signed value.
    if (exponent == 18) break;
    power *= 10;
    digits += '0';
  }
}

}  // namespace
}  // namespace lopline
