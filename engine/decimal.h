#pragma once

#include <cstdint>
#include <string>

namespace lopline {

// The decimal text of an integer: a "-" when negative, then the digits, without leading zeros,
// sign or padding.
std::string formatDecimal(std::int64_t value);

}  // namespace lopline
