#pragma once

#include <cstddef>

namespace lopline {

// How many carriage returns (0x0D) the bytes hold: the line count of a whole buffer at once,
// without a call per line.
std::size_t countCarriageReturns(const char* bytes, std::size_t size);

}  // namespace lopline
