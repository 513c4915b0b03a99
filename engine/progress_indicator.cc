#include "engine/progress_indicator.h"

#include <algorithm>
#include <string>

#include "text/decimal.h"

namespace lopline {
namespace {

// The seeds after which a draw with `range` gives `hit` are those where
// floor(seed × range / 2^32) is hit: a draw is then one comparison.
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
  if (hits.hit(seed)) return true;
  return hundredPossible && roundsToHundred(linesBefore + lineIndex, totalLines);
}

}  // namespace

void ProgressIndicator::progressSteps(Phase phase, std::int64_t first, std::int64_t last) {
  if (!hundredPossible_) {
    stepInLanes(phase, first, last);
    return;
  }
  // Both phases test n = lines before + lineIndex, and n stays below 2 × totalLines, under
  // 2^32 / 199 × 2: n × 100 grows with n until it wraps to negative values, which never round to
  // 100, and past 2^32 / 100 it is far too small. So only n from about 99.5 % to 100.5 % of the
  // lines can round to 100; those few lines are stepped one by one, with the exact test.
  const std::int64_t linesBefore = totalLines_ - keepLines_;
  const std::int64_t zoneFirst = 199 * totalLines_ / 200 - 1 - linesBefore;
  const std::int64_t zoneLast = 201 * totalLines_ / 200 + 1 - linesBefore;
  stepInLanes(phase, first, std::min(last, zoneFirst - 1));
  stepOneByOne(phase, std::max(first, zoneFirst), std::min(last, zoneLast));
  stepInLanes(phase, std::max(first, zoneLast + 1), last);
}

void ProgressIndicator::stepOneByOne(Phase phase, std::int64_t first, std::int64_t last) {
  // Kept in locals, so that the loop runs in registers between two displays.
  const HitSeeds hits = phase == Phase::skip ? skipHits : copyHits;
  const bool hundredPossible = hundredPossible_;
  const std::int64_t totalLines = totalLines_;
  const std::int64_t linesBefore = totalLines_ - keepLines_;
  std::uint32_t seed = randomSeed_;
  for (std::int64_t lineIndex = first; lineIndex <= last; ++lineIndex) {
    if (!shows(hits, hundredPossible, linesBefore, totalLines, lineIndex, seed)) continue;
    randomSeed_ = seed;
    show(percentOf(phase, lineIndex));
  }
  randomSeed_ = seed;
}

// Only for lines whose test value cannot round to 100: the draw alone decides.
void ProgressIndicator::stepInLanes(Phase phase, std::int64_t first, std::int64_t last) {
  constexpr std::int64_t roundsAtOnce = 256;
  const HitSeeds hits = phase == Phase::skip ? skipHits : copyHits;
  std::uint32_t masks[roundsAtOnce];
  std::int64_t lineIndex = first;
  while (last - lineIndex + 1 >= drawsPerRound) {
    std::int64_t rounds = std::min(roundsAtOnce, (last - lineIndex + 1) / drawsPerRound);
    std::uint32_t seed =
        drawRoundsInLanes(randomSeed_, hits, static_cast<std::size_t>(rounds), masks);
    for (std::int64_t r = 0; r < rounds; ++r) {
      for (std::uint32_t mask = masks[r]; mask != 0; mask &= mask - 1) {
        show(percentOf(phase, lineIndex + r * drawsPerRound + __builtin_ctz(mask)));
      }
    }
    randomSeed_ = seed;
    lineIndex += rounds * drawsPerRound;
  }
  stepOneByOne(phase, lineIndex, last);
}

std::int32_t ProgressIndicator::percentOf(Phase phase, std::int64_t lineIndex) const {
  // The skip phase shows the ratio of its own line, the copy phase that of the line tested.
  return roundedPercent(
      phase == Phase::skip ? lineIndex : totalLines_ - keepLines_ + lineIndex, totalLines_);
}

void ProgressIndicator::show(std::int32_t percent) {
  char text[24];
  std::size_t length = formatDecimalInto(text, percent);
  text[length++] = '%';
  text[length++] = ')';
  status_.flashStatus(std::string_view(text, length));
}

}  // namespace lopline
