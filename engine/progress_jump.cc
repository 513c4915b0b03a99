#include "engine/progress_jump.h"

#include "io/processor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define LOPLINE_X86 1
#endif

namespace lopline {

std::uint32_t drawRoundsPortable(std::uint32_t seed, const HitSeeds& hits, std::size_t rounds,
                                 std::uint32_t* masks) {
  std::uint32_t lanes[drawsPerRound];
  std::uint32_t lane = seed;
  for (std::uint32_t& value : lanes) value = lane = nextSeed(lane);
  constexpr SeedJump round = seedJump(drawsPerRound);
  for (std::size_t r = 0; r < rounds; ++r) {
    std::uint32_t mask = 0;
    for (int j = 0; j < drawsPerRound; ++j) {
      mask |= std::uint32_t{hits.hit(lanes[j])} << j;
      lanes[j] = round(lanes[j]);
    }
    masks[r] = mask;
  }
  return seedJump(std::uint64_t{drawsPerRound} * rounds)(seed);
}

#ifdef LOPLINE_X86
namespace {

// Four vectors of eight lanes: lane i of vector q holds the seed after q × 8 + i + 1 steps, and
// every lane jumps 32 steps per round. A hit is (seed - first) < count, unsigned: its minimum
// with count - 1 is the value itself (count is never 0).
LOPLINE_AVX2_FUNCTION std::uint32_t drawRoundsAvx2(std::uint32_t seed, const HitSeeds& hits,
                                                   std::size_t rounds, std::uint32_t* masks) {
  alignas(32) std::uint32_t start[drawsPerRound];
  std::uint32_t lane = seed;
  for (std::uint32_t& value : start) value = lane = nextSeed(lane);
  __m256i v[4];
  for (int q = 0; q < 4; ++q) {
    v[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(start + 8 * q));
  }
  constexpr SeedJump round = seedJump(drawsPerRound);
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(round.multiplier));
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(round.increment));
  const __m256i first = _mm256_set1_epi32(static_cast<int>(hits.first));
  const __m256i last = _mm256_set1_epi32(static_cast<int>(hits.count - 1));
  for (std::size_t r = 0; r < rounds; ++r) {
    std::uint32_t mask = 0;
    for (int q = 0; q < 4; ++q) {
      __m256i offset = _mm256_sub_epi32(v[q], first);
      __m256i hit = _mm256_cmpeq_epi32(_mm256_min_epu32(offset, last), offset);
      mask |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hit))) << (8 * q);
      v[q] = _mm256_add_epi32(_mm256_mullo_epi32(v[q], multiplier), increment);
    }
    masks[r] = mask;
  }
  return seedJump(std::uint64_t{drawsPerRound} * rounds)(seed);
}

}  // namespace
#endif

bool drawsInLanes() {
#ifdef LOPLINE_X86
  return processorHasAvx2();
#else
  return true;
#endif
}

std::uint32_t drawRoundsInLanes(std::uint32_t seed, const HitSeeds& hits, std::size_t rounds,
                                std::uint32_t* masks) {
#ifdef LOPLINE_X86
  if (drawsInLanes()) return drawRoundsAvx2(seed, hits, rounds, masks);
#endif
  return drawRoundsPortable(seed, hits, rounds, masks);
}

}  // namespace lopline
