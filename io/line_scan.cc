/*
 * Counts carriage returns, and CR LF pairs, in a byte range given by pointer and size, keeping no
 * state between calls. The CR count has a portable, an SSE2 and an AVX2 form that give the same
 * total, and one entry point chooses between them. Each form works through whole blocks and leaves
 * the shorter rest to a narrower loop. LineReader::copyRunTo compares the two counts: when they
 * agree, its lines end in CR LF and can be copied as they stand.
 */
#include "io/line_scan.h"

#include <algorithm>
#include <cstdint>

#include "io/processor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lopline {
namespace {

// Matches are summed per byte lane, at most 255 blocks before the lanes are added up, so that no
// lane overflows: the loop stays in bytes, which compilers turn into vector compares.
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
    for (std::size_t b = 0; b < blocks; ++b, bytes += laneBlock) {
      for (std::size_t i = 0; i < laneBlock; ++i) {
        lanes[i] = static_cast<std::uint8_t>(lanes[i] + (bytes[i] == '\r'));
      }
    }
    std::size_t sum = 0;
    for (std::uint8_t lane : lanes) sum += lane;
    total += sum;
    size -= blocks * laneBlock;
  }
  return total + countTail(bytes, size);
}

#if defined(__x86_64__)
std::size_t countCarriageReturnsSse2(const char* bytes, std::size_t size) {
  // SSE2 is part of every x86-64.
  std::size_t total = 0;
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  while (size >= 16) {
    std::size_t blocks = std::min<std::size_t>(size / 16, blocksPerSum);
    __m128i lanes = zero;
    for (std::size_t i = 0; i < blocks; ++i, bytes += 16) {
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      // A matching byte compares as 0xFF, which is -1, so subtracting the result adds one to that
      // lane.
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, cr));
    }
    // Adds the lanes in two groups of eight, one per 64-bit half. A group reaches at most 8 * 255
    // = 2040, so the 16-bit word 4 holds the upper sum whole.
    __m128i sums = _mm_sad_epu8(lanes, zero);
    total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    size -= blocks * 16;
  }
  return total + countTail(bytes, size);
}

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
  // At most 63 bytes are left: 63 go on as three 16-byte blocks and 15 single bytes.
  return total + countCarriageReturnsSse2(bytes, size);
}
#endif

std::size_t countCarriageReturns(const char* bytes, std::size_t size) {
#if defined(__x86_64__)
  // The AVX2 form may run only where the processor has those instructions; elsewhere they would
  // fault.
  if (processorHasAvx2()) return countCarriageReturnsAvx2(bytes, size);
  return countCarriageReturnsSse2(bytes, size);
#else
  return countCarriageReturnsPortable(bytes, size);
#endif
}

// A CR in the last byte is not counted, as its LF would lie outside the range. A caller that wants
// it counted passes one byte more, as copyRunTo does with span + 1.
std::size_t countCrLfPairs(const char* bytes, std::size_t size) {
  if (size < 2) return 0;
  std::size_t pairs = 0;
  std::size_t starts = size - 1;  // a pair may start at any byte but the last
  while (starts >= laneBlock) {
    std::size_t blocks = std::min(starts / laneBlock, blocksPerSum);
    std::uint8_t lanes[laneBlock] = {};
    for (std::size_t b = 0; b < blocks; ++b, bytes += laneBlock) {
      for (std::size_t i = 0; i < laneBlock; ++i) {
        // For the last lane, i + 1 is the first byte after the block. It is still in range,
        // because starts leaves out the final byte: with size 65, starts is 64 and the last read
        // is bytes[64].
        bool pair = (bytes[i] == '\r') & (bytes[i + 1] == '\n');
        lanes[i] = static_cast<std::uint8_t>(lanes[i] + pair);
      }
    }
    for (std::uint8_t lane : lanes) pairs += lane;
    starts -= blocks * laneBlock;
  }
  for (std::size_t i = 0; i < starts; ++i) pairs += bytes[i] == '\r' && bytes[i + 1] == '\n';
  return pairs;
}

}  // namespace lopline
