#pragma once

#include <cstdint>

#include "engine/progress_jump.h"
#include "io/status_line.h"

namespace lopline {

// n × 100 / totalLines rounded half away from zero, where the product n × 100 keeps only its low
// 32 bits, as the percentages of lopline always have.
std::int32_t roundedPercent(std::int64_t n, std::int64_t totalLines);

// Whether roundedPercent(n, totalLines) is exactly 100, without a division.
bool roundsToHundred(std::int64_t n, std::int64_t totalLines);

// The sampled percentage of tail mode, shown inside the "Cutting down" status right after its
// "(" and walked back at once, on the lines that a draw picks and on those whose ratio rounds
// to 100.
class ProgressIndicator {
 public:
  enum class Phase { skip, copy };

  ProgressIndicator(StatusLine& status, std::int64_t totalLines, std::int64_t keepLines)
      : status_(status), totalLines_(totalLines), keepLines_(keepLines) {}

  // The steps that run after lines `first` to `last` of a phase (from 1 to totalLines -
  // keepLines when skipping, from 2 to keepLines + 1 when copying), one after the other, at the
  // cost of little more than the generator's: in lanes of many steps where that pays.
  void progressSteps(Phase phase, std::int64_t first, std::int64_t last);

 private:
  void stepOneByOne(Phase phase, std::int64_t first, std::int64_t last);
  void stepInLanes(Phase phase, std::int64_t first, std::int64_t last);
  // The ratio that line `lineIndex` of a phase shows.
  std::int32_t percentOf(Phase phase, std::int64_t lineIndex) const;
  void show(std::int32_t percent);

  StatusLine& status_;
  std::int64_t totalLines_;
  std::int64_t keepLines_;
  // The generator starts from 0 in every run, so the same counts always show the same
  // percentages.
  std::uint32_t randomSeed_ = 0;
  // Whether any line's ratio can round to 100 at all: n × 100 keeps 32 bits, so for more lines
  // than 2^32 / 199 it never does.
  bool hundredPossible_ = 199 * totalLines_ < (std::int64_t{1} << 32);
};

}  // namespace lopline
