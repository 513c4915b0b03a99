#pragma once

#include <cstddef>
#include <cstdint>

namespace lopline {

// The generator behind the sampled percentage: seed × 134775813 + 1, mod 2^32. After k steps the
// seed is A_k × seed + C_k, so many steps ahead can be tested at once.
inline constexpr std::uint32_t seedMultiplier = 134775813u;
inline constexpr std::uint32_t seedIncrement = 1u;

constexpr std::uint32_t nextSeed(std::uint32_t seed) {
  return seed * seedMultiplier + seedIncrement;
}

// k steps in one: seed → multiplier × seed + increment.
struct SeedJump {
  std::uint32_t multiplier = 1;
  std::uint32_t increment = 0;

  constexpr std::uint32_t operator()(std::uint32_t seed) const {
    return multiplier * seed + increment;
  }
};

constexpr SeedJump seedJump(std::uint64_t steps) {
  SeedJump jump;
  SeedJump power{seedMultiplier, seedIncrement};  // 2^i steps
  for (; steps > 0; steps >>= 1) {
    if (steps & 1) jump = {power.multiplier * jump.multiplier, power(jump.increment)};
    power = {power.multiplier * power.multiplier, power(power.increment)};
  }
  return jump;
}

// The seeds that make a draw hit: those from `first` on, `count` of them (mod 2^32).
struct HitSeeds {
  std::uint32_t first;
  std::uint32_t count;

  constexpr bool hit(std::uint32_t seed) const { return seed - first < count; }
};

// Draws are tested in rounds of this many steps.
inline constexpr int drawsPerRound = 32;

// Steps the generator through `rounds` rounds from `seed`, 32 lanes side by side. masks[r] tells
// which draws of round r hit: bit j for the seed after r × 32 + j + 1 steps. Returns the seed
// after the last round. In AVX2 vectors where the processor has them.
std::uint32_t drawRoundsInLanes(std::uint32_t seed, const HitSeeds& hits, std::size_t rounds,
                                std::uint32_t* masks);
// The same lanes built for any processor of the target (SSE2 on x86-64, NEON on aarch64).
std::uint32_t drawRoundsPortable(std::uint32_t seed, const HitSeeds& hits, std::size_t rounds,
                                 std::uint32_t* masks);

}  // namespace lopline
