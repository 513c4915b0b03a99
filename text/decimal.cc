#include "text/decimal.h"

namespace lopline {

std::size_t formatDecimalInto(char* text, std::int64_t value) {
  // The magnitude is taken unsigned, so the most negative value has one too.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  std::size_t length = 0;
  if (value < 0) text[length++] = '-';
  while (count > 0) text[length++] = digits[--count];
  return length;
}

std::string formatDecimal(std::int64_t value) {
  char text[20];
  return std::string(text, formatDecimalInto(text, value));
}

}  // namespace lopline
