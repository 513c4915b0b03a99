#include "engine/progress_indicator.h"

#include <string>

#include "engine/decimal.h"

namespace lopline {
namespace {

// n × 100 with only the low 32 bits kept, read as signed.
std::int64_t wrappedPercentProduct(std::int64_t n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) * 100));
}

}  // namespace

std::uint32_t drawRandom(std::uint32_t& randomSeed, std::uint16_t range) {
  randomSeed = randomSeed * 134775813u + 1u;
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

inline void ProgressIndicator::step(Phase phase, std::int64_t lineIndex) {
  bool skipping = phase == Phase::skip;
  bool drawn = drawRandom(randomSeed_, skipping ? 111 : 112) == (skipping ? 11u : 12u);
  // Both phases test the same line number; the skip phase shows the ratio of its own line.
  std::int64_t testLine = totalLines_ - keepLines_ + lineIndex;
  if (!drawn && !(hundredPossible_ && roundsToHundred(testLine, totalLines_))) return;
  show(roundedPercent(skipping ? lineIndex : testLine, totalLines_));
}

void ProgressIndicator::progressStep(Phase phase, std::int64_t lineIndex) {
  step(phase, lineIndex);
}

void ProgressIndicator::progressSteps(Phase phase, std::int64_t first, std::int64_t last) {
  for (std::int64_t lineIndex = first; lineIndex <= last; ++lineIndex) step(phase, lineIndex);
}

void ProgressIndicator::show(std::int32_t percent) {
  std::string text = formatDecimal(percent) + "%)";
  status_.showStatus(text);
  status_.eraseStatus(static_cast<int>(text.size()));
}

}  // namespace lopline
