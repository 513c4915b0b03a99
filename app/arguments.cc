/*
 * Holds the command line under its argument numbers and turns argument text into 32-bit integers.
 * An absent argument reads as an empty string and parseInteger makes that 0, so a caller can parse
 * an optional argument without checking for it first. parseInteger strips blanks and the sign
 * itself, then leaves digits and range to readMagnitude.
 */
#include "app/arguments.h"

#include <algorithm>
#include <limits>

#include "text/text.h"

namespace lopline {

Arguments::Arguments(const std::string& programPath, std::vector<std::string> typed)
    : programPath_(programPath.substr(0, textLimit)), typed_(std::move(typed)) {}

std::int16_t Arguments::argumentCount() const {
  // The cap keeps a very long list from wrapping to a negative count; argumentText still reaches
  // the arguments past it.
  return static_cast<std::int16_t>(std::min<std::size_t>(typed_.size(), 32767));
}

const std::string& Arguments::argumentText(int n) const {
  static const std::string absent;
  if (n == 0) return programPath_;
  if (n < 0 || static_cast<std::size_t>(n) > typed_.size()) return absent;
  return typed_[static_cast<std::size_t>(n) - 1];
}

namespace {

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// At least one digit and nothing else; false when the value needs more than `limit`.
bool readMagnitude(std::string_view digits, int base, std::uint64_t limit, std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char ch : digits) {
    int digit = base == 16 ? hexDigit(ch) : (ch >= '0' && ch <= '9' ? ch - '0' : -1);
    if (digit < 0) return false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so the next multiplication starts from at most `limit` and cannot
    // overflow 64 bits with the 32-bit limits used below.
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

std::int32_t parseInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (!text.empty() && text.front() == '$') {
    // Hexadecimal: any 32 bits, read as two's complement, and a sign negates them wrapping round.
    if (!readMagnitude(text.substr(1), 16, 0xFFFFFFFFu, magnitude)) return 0;
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // "-$1" gives 0 - 1 = 0xFFFFFFFF, which is -1.
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
  }
  constexpr std::uint64_t largest = std::numeric_limits<std::int32_t>::max();
  // One past the largest is let through for -2147483648; the next check refuses it without a
  // minus.
  if (!readMagnitude(text, 10, largest + 1, magnitude)) return 0;
  if (!negative && magnitude > largest) return 0;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

}  // namespace lopline
