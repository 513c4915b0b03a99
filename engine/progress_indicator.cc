#include "engine/progress_indicator.h"

#include <string>

#include "engine/decimal.h"

namespace lopline {
namespace {

std::uint32_t nextSeed(std::uint32_t seed) { return seed * 134775813u + 1u; }

// The seeds after which a draw with `range` gives `hit`, those where floor(seed × range / 2^32)
// is hit: a draw is then one comparison.
struct HitSeeds {
  std::uint32_t first;
  std::uint32_t count;
};

constexpr std::uint64_t ceilingOfQuotient(std::uint64_t dividend, std::uint64_t divisor) {
  return dividend / divisor + (dividend % divisor != 0);
}

constexpr HitSeeds hitSeeds(std::uint64_t range, std::uint64_t hit) {
  std::uint64_t first = ceilingOfQuotient(hit << 32, range);
  std::uint64_t end = ceilingOfQuotient((hit + 1) << 32, range);
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first)};
}

constexpr HitSeeds skipHits = hitSeeds(111, 11);
constexpr HitSeeds copyHits = hitSeeds(112, 12);

// n × 100 with only the low 32 bits kept, read as signed.
std::int64_t wrappedPercentProduct(std::int64_t n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) * 100));
}

}  // namespace

std::uint32_t drawRandom(std::uint32_t& randomSeed, std::uint16_t range) {
  randomSeed = nextSeed(randomSeed);
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(randomSeed) * range) >> 32);
}

std::int32_t roundedPercent(std::int64_t n, std::int64_t totalLines) {
  std::int64_t product = wrappedPercentProduct(n);
  std::int64_t magnitude = product < 0 ? -product : product;
  std::int64_t rounded = (2 * magnitude + totalLines) / (2 * totalLines);
  return static_cast<std::int32_t>(product < 0 ? -rounded : rounded);
}

bool roundsToHundred(std::int64_t n, std::int64_t totalLines) {
  // 99.5 <= p / totalLines < 100.5, kept in integers.
  std::int64_t twice = 2 * wrappedPercentProduct(n);
  return 199 * totalLines <= twice && twice < 201 * totalLines;
}

namespace {

// The draw and the test of one line: advances `seed` and tells whether the line shows its
// percentage. Both phases test the same line number, lines before it plus lineIndex.
inline bool shows(const HitSeeds& hits, bool hundredPossible, std::int64_t linesBefore,
                  std::int64_t totalLines, std::int64_t lineIndex, std::uint32_t& seed) {
  seed = nextSeed(seed);
  if (seed - hits.first < hits.count) return true;
  return hundredPossible && roundsToHundred(linesBefore + lineIndex, totalLines);
}

}  // namespace

void ProgressIndicator::progressStep(Phase phase, std::int64_t lineIndex) {
  progressSteps(phase, lineIndex, lineIndex);
}

void ProgressIndicator::progressSteps(Phase phase, std::int64_t first, std::int64_t last) {
  // Kept in locals, so that the loop runs in registers between two displays.
  const HitSeeds hits = phase == Phase::skip ? skipHits : copyHits;
  const bool hundredPossible = hundredPossible_;
  const std::int64_t totalLines = totalLines_;
  const std::int64_t linesBefore = totalLines_ - keepLines_;
  std::uint32_t seed = randomSeed_;
  for (std::int64_t lineIndex = first; lineIndex <= last; ++lineIndex) {
    if (!shows(hits, hundredPossible, linesBefore, totalLines, lineIndex, seed)) continue;
    randomSeed_ = seed;
    // The skip phase shows the ratio of its own line, the copy phase that of the line tested.
    show(roundedPercent(phase == Phase::skip ? lineIndex : linesBefore + lineIndex, totalLines));
  }
  randomSeed_ = seed;
}

void ProgressIndicator::show(std::int32_t percent) {
  std::string text = formatDecimal(percent) + "%)";
  status_.showStatus(text);
  status_.eraseStatus(static_cast<int>(text.size()));
}

}  // namespace lopline
