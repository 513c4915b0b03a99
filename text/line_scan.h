#pragma once

#include <cstddef>

namespace lopline {

// How many carriage returns (0x0D) the bytes hold: the line count of a whole buffer at once,
// without a call per line. Runs the fastest of the paths below that the processor has.
std::size_t countCarriageReturns(const char* bytes, std::size_t size);

// How many CR LF pairs start among the first size - 1 bytes (the last byte can only end one).
std::size_t countCrLfPairs(const char* bytes, std::size_t size);

// Where the text among the bytes ends: at the first 0x1A, which ends the text, or at the end.
std::size_t textLength(const char* bytes, std::size_t size);

// The length of the bytes up to the end of the last whole line among them, its CR LF included;
// 0 when none is whole. Written lines end in CR LF, so the last CR ends the last line, whole once
// its LF is there too.
std::size_t wholeLinesLength(const char* bytes, std::size_t size);

// The paths of countCarriageReturns one by one, so that each can be checked and timed on any
// processor that has it. The portable one is plain C++ that compilers make vectors of.
std::size_t countCarriageReturnsPortable(const char* bytes, std::size_t size);
#if defined(__x86_64__)
// Only where processorHasAvx2().
std::size_t countCarriageReturnsAvx2(const char* bytes, std::size_t size);
#endif

}  // namespace lopline
