#include "text/line_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/processor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lopline {
namespace {

// Matches are summed per byte lane, at most 255 blocks before the lanes are added up, so that no
// lane overflows: the loop stays in bytes, which compilers turn into vector compares (SSE2 on
// any x86-64, NEON on aarch64). Built with GCC at -O3 it counts about twice as fast as a loop
// of SSE2 intrinsics did, so it serves every processor without AVX2.
constexpr std::size_t laneBlock = 64;
constexpr std::size_t blocksPerSum = 255;

std::size_t countTail(const char* bytes, std::size_t size) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < size; ++i) total += bytes[i] == '\r';
  return total;
}

}  // namespace

std::size_t countCarriageReturnsPortable(const char* bytes, std::size_t size) {
  std::size_t total = 0;
  while (size >= laneBlock) {
    std::size_t blocks = std::min(size / laneBlock, blocksPerSum);
    std::uint8_t lanes[laneBlock] = {};
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::size_t i = 0; i < laneBlock; ++i) {
        lanes[i] += bytes[b * laneBlock + i] == '\r' ? 1 : 0;
      }
    }
    for (std::uint8_t lane : lanes) total += lane;
    bytes += blocks * laneBlock;
    size -= blocks * laneBlock;
  }
  return total + countTail(bytes, size);
}

#if defined(__x86_64__)
LOPLINE_AVX2_FUNCTION std::size_t countCarriageReturnsAvx2(const char* bytes, std::size_t size) {
  // Two vectors a round, so that two compare chains run side by side.
  std::size_t total = 0;
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i zero = _mm256_setzero_si256();
  while (size >= 64) {
    std::size_t blocks = std::min<std::size_t>(size / 64, blocksPerSum);
    __m256i lanes0 = zero;
    __m256i lanes1 = zero;
    for (std::size_t i = 0; i < blocks; ++i, bytes += 64) {
      __m256i chunk0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
      __m256i chunk1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
      lanes0 = _mm256_sub_epi8(lanes0, _mm256_cmpeq_epi8(chunk0, cr));
      lanes1 = _mm256_sub_epi8(lanes1, _mm256_cmpeq_epi8(chunk1, cr));
    }
    __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(lanes0, zero), _mm256_sad_epu8(lanes1, zero));
    total += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                      _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    size -= blocks * 64;
  }
  return total + countCarriageReturnsPortable(bytes, size);
}
#endif

std::size_t countCarriageReturns(const char* bytes, std::size_t size) {
#if defined(__x86_64__)
  if (processorHasAvx2()) return countCarriageReturnsAvx2(bytes, size);
#endif
  return countCarriageReturnsPortable(bytes, size);
}

std::size_t countCrLfPairs(const char* bytes, std::size_t size) {
  if (size < 2) return 0;
  std::size_t pairs = 0;
  std::size_t starts = size - 1;  // a pair may start at any byte but the last
  while (starts >= laneBlock) {
    std::size_t blocks = std::min(starts / laneBlock, blocksPerSum);
    std::uint8_t lanes[laneBlock] = {};
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::size_t i = 0; i < laneBlock; ++i) {
        const char* at = bytes + b * laneBlock + i;
        lanes[i] += ((at[0] == '\r') & (at[1] == '\n')) ? 1 : 0;
      }
    }
    for (std::uint8_t lane : lanes) pairs += lane;
    bytes += blocks * laneBlock;
    starts -= blocks * laneBlock;
  }
  for (std::size_t i = 0; i < starts; ++i) pairs += bytes[i] == '\r' && bytes[i + 1] == '\n';
  return pairs;
}

std::size_t textLength(const char* bytes, std::size_t size) {
  constexpr char endOfText = 0x1A;
  const void* mark = std::memchr(bytes, endOfText, size);
  return mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - bytes) : size;
}

std::size_t wholeLinesLength(const char* bytes, std::size_t size) {
  const void* lastCr = memrchr(bytes, '\r', size);
  std::size_t end = lastCr ? static_cast<std::size_t>(static_cast<const char*>(lastCr) - bytes) + 2 : 0;
  if (end <= size) return end;
  // The last CR waits for its LF: the line before it is the last whole one.
  lastCr = memrchr(bytes, '\r', end - 2);
  return lastCr ? static_cast<std::size_t>(static_cast<const char*>(lastCr) - bytes) + 2 : 0;
}

}  // namespace lopline
