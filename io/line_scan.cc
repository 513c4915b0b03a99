#include "io/line_scan.h"

#include <algorithm>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lopline {

std::size_t countCarriageReturns(const char* bytes, std::size_t size) {
  std::size_t total = 0;
#ifdef __SSE2__
  // SSE2 is part of every x86-64. Matches are summed per byte lane, at most 255 times before the
  // lanes are added up, so no lane overflows.
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  while (size >= 16) {
    std::size_t blocks = std::min<std::size_t>(size / 16, 255);
    __m128i lanes = zero;
    for (std::size_t i = 0; i < blocks; ++i, bytes += 16) {
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, cr));
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);
    total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    size -= blocks * 16;
  }
#endif
  for (; size > 0; --size) total += *bytes++ == '\r';
  return total;
}

}  // namespace lopline
