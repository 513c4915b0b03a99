#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lopline {

// The decimal text of an integer: a "-" when negative, then the digits, without leading zeros,
// sign or padding.
std::string formatDecimal(std::int64_t value);

// The same text written to `text`, which has room for 20 characters; returns its length. For
// the percentages, shown millions of times in a run, without taking memory.
std::size_t formatDecimalInto(char* text, std::int64_t value);

}  // namespace lopline
