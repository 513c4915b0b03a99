// parseInteger against a model that reads the same rules by another road: exact arithmetic on a
// wide integer, and checks made once at the end instead of digit by digit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/arguments.h"

namespace {

std::int32_t modelOf(std::string_view text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return 0;
  text.remove_prefix(at);
  bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
  bool hexadecimal = !text.empty() && text[0] == '$';
  if (hexadecimal) text.remove_prefix(1);
  if (text.empty()) return 0;
  const std::string_view digits = hexadecimal ? "0123456789abcdefABCDEF" : "0123456789";
  if (text.find_first_not_of(digits) != std::string_view::npos) return 0;
  std::string_view significant = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  if (significant.size() > 12) return 0;  // more than any 32-bit value needs in either base
  unsigned __int128 value = 0;
  for (char ch : significant) {
    int digit = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
    value = value * (hexadecimal ? 16 : 10) + static_cast<unsigned>(digit);
  }
  if (hexadecimal) {
    if (value > 0xFFFFFFFFu) return 0;
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
  }
  if (value > (negative ? 2147483648u : 2147483647u)) return 0;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                            : static_cast<std::int64_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (lopline::parseInteger(text) != modelOf(text)) std::abort();
  return 0;
}
