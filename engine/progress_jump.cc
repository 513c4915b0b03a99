#include "engine/progress_jump.h"

#include "text/processor.h"

namespace lopline {
namespace {

// 32 lanes side by side: lane j holds the seed after j + 1 steps of the round and jumps 32 steps
// a round. Plain C++ that compilers turn into vector multiplies and compares.
[[gnu::always_inline]] inline std::uint32_t drawLanes(std::uint32_t seed, const HitSeeds& hits,
                                                      std::size_t rounds, std::uint32_t* masks) {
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

#ifdef LOPLINE_AVX2_FUNCTION
// The same lanes in eight-lane vectors.
LOPLINE_AVX2_FUNCTION std::uint32_t drawLanesAvx2(std::uint32_t seed, const HitSeeds& hits,
                                                  std::size_t rounds, std::uint32_t* masks) {
  return drawLanes(seed, hits, rounds, masks);
}
#endif

}  // namespace

std::uint32_t drawRoundsPortable(std::uint32_t seed, const HitSeeds& hits, std::size_t rounds,
                                 std::uint32_t* masks) {
  return drawLanes(seed, hits, rounds, masks);
}

std::uint32_t drawRoundsInLanes(std::uint32_t seed, const HitSeeds& hits, std::size_t rounds,
                                std::uint32_t* masks) {
#ifdef LOPLINE_AVX2_FUNCTION
  if (processorHasAvx2()) return drawLanesAvx2(seed, hits, rounds, masks);
#endif
  return drawRoundsPortable(seed, hits, rounds, masks);
}

}  // namespace lopline
