#pragma once

#include <cstdint>

#include "engine/progress_jump.h"

namespace lopline::testing {

// The draw behind the sampled percentage, one step at a time: advances the generator by one step
// and draws a number from 0 to range - 1. The program tests many steps at once (HitSeeds and the
// lanes of progress_jump); this plain form is what they are checked against.
inline std::uint32_t drawRandom(std::uint32_t& randomSeed, std::uint16_t range) {
  randomSeed = nextSeed(randomSeed);
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(randomSeed) * range) >> 32);
}

}  // namespace lopline::testing
